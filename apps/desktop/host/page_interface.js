// The page interface, injected by the host at document start in the page's top frame:
//   window.ostrel.invoke(name, args)  -> Promise: the command's JSON answer, or rejects with
//                                        its error text (a string)
//   window.ostrel.listen(event, fn)   -> Promise<unlisten>; fn receives {event, payload}. Session
//                                        output comes as bytes (a Uint8Array), and fn may return a
//                                        promise: the output counts as absorbed once it settles
//                                        (see deliver)
//   window.ostrel.openUrl(url), openPath(path, with?), revealInFolder(path | paths),
//   window.ostrel.clipboard.readText(), clipboard.writeText(text, {label}?), copyText(text, label?)
// plus the opener's link rule: a click on an http, https, mailto or tel link that targets a new
// window, or is made with Ctrl or Shift, opens in the system's default application.
(function () {
  "use strict";
  if (window.ostrel) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var ipc = handlers && handlers.ipc;
  // Where the page gives back the session output it has absorbed; a new page first says that it
  // holds nothing of what was sent before it.
  var credit = handlers && handlers.credit;
  if (credit) credit.postMessage(JSON.stringify("reset"));

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  function invoke(name, args) {
    var message;
    try {
      if (typeof name !== "string") throw "command name must be a string";
      message = JSON.stringify({ name: name, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    if (!ipc) return Promise.reject("the host bridge is not available");
    return new Promise(function (resolve) {
      resolve(ipc.postMessage(message));
    }).then(
      // The host answers with JSON text, parsed here so that objects keep the key order the
      // program wrote them in.
      function (text) {
        var answer = null;
        try {
          if (typeof text === "string") answer = JSON.parse(text);
        } catch (e) {
          answer = null;
        }
        if (answer && answer.ok === true) return answer.value;
        throw answer && typeof answer.error === "string" ? answer.error : "malformed answer from the host";
      },
      function (e) {
        throw errorText(e);
      },
    );
  }

  var listeners = new Map();

  function listen(event, handler) {
    if (typeof event !== "string" || typeof handler !== "function")
      return Promise.reject("listen takes an event name and a handler");
    var entry = { handler: handler };
    var set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(entry);
    return Promise.resolve(function unlisten() {
      var current = listeners.get(event);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) listeners.delete(event);
    });
  }

  // Credit owed to the host, per output event, sent in one message once the current work is done.
  var owed = null;

  function give(name, size) {
    if (!credit) return;
    if (owed === null) {
      owed = {};
      Promise.resolve().then(function () {
        var message = JSON.stringify(owed);
        owed = null;
        credit.postMessage(message);
      });
    }
    owed[name] = (owed[name] || 0) + size;
  }

  function giveWhenSettled(pending, name, size) {
    var done = function () {
      give(name, size);
    };
    (pending.length === 1 ? pending[0] : Promise.allSettled(pending)).then(done, done);
  }

  // Called by the host with the JSON text of [[name, payload], ...], in the order the program
  // produced them, and the bytes of the batch's session output: an output event
  // ([name, null, size]) carries the next `size` of them as its payload, a Uint8Array, handed out
  // in slices of at most `OUTPUT_SLICE` bytes. Each slice is given back once every handler is done
  // with it: at once, or when the promises the handlers returned have settled.
  function deliver(text, output) {
    var batch = JSON.parse(text);
    var at = 0;
    for (var i = 0; i < batch.length; i++) {
      var name = batch[i][0];
      var counted = batch[i].length > 2;
      if (!counted) {
        handOut(name, batch[i][1], false);
        continue;
      }
      // Output goes to the handlers a slice at a time, each given back once it is done with:
      // the session's window opens as the page works through a large chunk, not only at its end.
      var end = at + batch[i][2];
      for (; at < end; at = Math.min(end, at + OUTPUT_SLICE)) handOut(name, output.subarray(at, Math.min(end, at + OUTPUT_SLICE)), true);
    }
  }

  // Output is handed to the handlers in slices of at most this many bytes.
  var OUTPUT_SLICE = 65536;

  function handOut(name, payload, counted) {
    var pending = [];
    var set = listeners.get(name);
    var entries = set ? Array.from(set) : [];
    for (var j = 0; j < entries.length; j++) {
      try {
        var result = entries[j].handler({ event: name, payload: payload });
        if (counted && result && typeof result.then === "function") pending.push(result);
      } catch (e) {
        console.error(e);
      }
    }
    if (!counted) return;
    if (pending.length === 0) give(name, payload.length);
    else giveWhenSettled(pending, name, payload.length);
  }

  var OPENABLE = ["http:", "https:", "mailto:", "tel:"];

  // The address a click should hand to the system opener, or null to leave the click to the page.
  function linkToOpen(event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return null;
    var path = typeof event.composedPath === "function" ? event.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && typeof node.nodeName === "string" && node.nodeName.toUpperCase() === "A") {
        link = node;
        break;
      }
    }
    if (!link || !link.href) return null;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return null;
    var url;
    try {
      url = new URL(typeof link.href === "string" ? link.href : String(link.href.baseVal || ""));
    } catch (e) {
      return null;
    }
    return OPENABLE.indexOf(url.protocol) >= 0 ? url.href : null;
  }

  window.addEventListener("click", function (event) {
    var url = linkToOpen(event);
    if (url === null) return;
    event.preventDefault();
    invoke("opener:open_url", { url: url }).catch(function (e) {
      console.error(e);
    });
  });

  var api = Object.freeze({
    invoke: invoke,
    listen: listen,
    openUrl: function (url) {
      return invoke("opener:open_url", { url: url });
    },
    openPath: function (path, withProgram) {
      var args = { path: path };
      if (withProgram !== undefined && withProgram !== null) args["with"] = withProgram;
      return invoke("opener:open_path", args);
    },
    revealInFolder: function (paths) {
      return invoke("opener:reveal_items", { paths: Array.isArray(paths) ? paths : [paths] });
    },
    copyText: function (text, label) {
      var args = { text: text };
      if (label !== undefined && label !== null) args.label = label;
      return invoke("clipboard:write_text", args);
    },
    clipboard: Object.freeze({
      readText: function () {
        return invoke("clipboard:read_text", {});
      },
      writeText: function (text, options) {
        var args = { text: text };
        if (options && options.label !== undefined) args.label = options.label;
        return invoke("clipboard:write_text", args);
      },
    }),
  });
  Object.defineProperty(window, "ostrel", { value: api, enumerable: true });
  Object.defineProperty(window, "__ostrelDeliver", { value: deliver });
})();
