// A small W3C WebDriver client over fetch. Every request has a time-out; a WebDriver error
// answer is thrown as WebDriverError with the driver's error code and message.

export class WebDriverError extends Error {
  constructor(method, path, status, error, message) {
    super(`${method} ${path}: ${status} ${error}: ${message}`);
    this.status = status;
    this.error = error;
    this.driverMessage = message;
  }
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriver {
  constructor(base, { timeoutMs = 30_000 } = {}) {
    this.base = base.replace(/\/$/, "");
    this.timeoutMs = timeoutMs;
    this.sessionId = null;
  }

  async request(method, path, body, timeoutMs = this.timeoutMs) {
    let response;
    try {
      response = await fetch(this.base + path, {
        method,
        headers: body === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeoutMs),
      });
    } catch (e) {
      const why = e && e.name === "TimeoutError" ? `no answer within ${timeoutMs} ms` : String(e && e.message);
      throw new WebDriverError(method, path, 0, "request failed", why);
    }
    const text = await response.text();
    let json = null;
    try {
      json = text ? JSON.parse(text) : null;
    } catch {
      throw new WebDriverError(method, path, response.status, "bad answer", text.slice(0, 500));
    }
    const value = json && "value" in json ? json.value : json;
    if (!response.ok) {
      throw new WebDriverError(method, path, response.status, value?.error ?? "unknown error", value?.message ?? text);
    }
    return value;
  }

  session(method, path, body, timeoutMs) {
    if (!this.sessionId) throw new Error("no WebDriver session");
    return this.request(method, `/session/${this.sessionId}${path}`, body, timeoutMs);
  }

  async status() {
    return this.request("GET", "/status", undefined, 2_000);
  }

  async newSession(capabilities, timeoutMs = 60_000) {
    const value = await this.request("POST", "/session", { capabilities }, timeoutMs);
    this.sessionId = value.sessionId;
    return value;
  }

  async deleteSession(timeoutMs = 10_000) {
    if (!this.sessionId) return;
    try {
      await this.request("DELETE", `/session/${this.sessionId}`, undefined, timeoutMs);
    } finally {
      this.sessionId = null;
    }
  }

  // Runs `script` (a function body) in the page; returns its value.
  execute(script, args = [], timeoutMs) {
    return this.session("POST", "/execute/sync", { script, args }, timeoutMs);
  }

  // Runs `script` in the page; the script calls its last argument with the result.
  executeAsync(script, args = [], timeoutMs) {
    return this.session("POST", "/execute/async", { script, args }, timeoutMs);
  }

  setTimeouts(timeouts) {
    return this.session("POST", "/timeouts", timeouts);
  }

  navigate(url) {
    return this.session("POST", "/url", { url });
  }
  url() {
    return this.session("GET", "/url");
  }
  title() {
    return this.session("GET", "/title");
  }
  windowRect() {
    return this.session("GET", "/window/rect");
  }
  setWindowRect(rect) {
    return this.session("POST", "/window/rect", rect);
  }
  refresh() {
    return this.session("POST", "/refresh", {});
  }
  async screenshot() {
    return Buffer.from(await this.session("GET", "/screenshot"), "base64");
  }

  // Elements: `find` returns an element reference for the other calls.
  async find(css) {
    const value = await this.session("POST", "/element", { using: "css selector", value: css });
    return value[ELEMENT];
  }
  async findAll(css) {
    const value = await this.session("POST", "/elements", { using: "css selector", value: css });
    return value.map((e) => e[ELEMENT]);
  }
  click(element) {
    return this.session("POST", `/element/${element}/click`, {});
  }
  sendKeys(element, text) {
    return this.session("POST", `/element/${element}/value`, { text });
  }
  clear(element) {
    return this.session("POST", `/element/${element}/clear`, {});
  }
  text(element) {
    return this.session("GET", `/element/${element}/text`);
  }
  // What the page's accessibility tree says of the element: its role and its name.
  computedRole(element) {
    return this.session("GET", `/element/${element}/computedrole`);
  }
  computedLabel(element) {
    return this.session("GET", `/element/${element}/computedlabel`);
  }
  async elementScreenshot(element) {
    return Buffer.from(await this.session("GET", `/element/${element}/screenshot`), "base64");
  }
  // W3C actions, e.g. [{type: "key", id: "kb", actions: [{type: "keyDown", value: "\uE009"}, ...]}]
  actions(actions) {
    return this.session("POST", "/actions", { actions });
  }
  releaseActions() {
    return this.session("DELETE", "/actions");
  }
}

export { ELEMENT };
