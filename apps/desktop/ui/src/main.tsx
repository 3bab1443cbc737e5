import { createRoot } from "react-dom/client";
import "@xterm/xterm/css/xterm.css";
import "dockview-react/dist/styles/dockview.css";
import "./styles/app.css";
import { App } from "./App";
import { themeStore } from "./themes/themeStore";
import { connectionStore } from "./stores/connectionStore";
import { vaultStore } from "./stores/vaultStore";
import { loggingStore } from "./stores/loggingStore";
import { snippetStore } from "./snippets/snippetStore";
import { transferStore } from "./files/transferStore";
import { installPressGuards } from "./components/pressGuards";
import { installKeyboardPlace } from "./components/keyboardPlace";
import { installKeyboardOwner } from "./components/keyboardOwner";

// The page-wide watch of presses and of where the keyboard is, before anything is drawn.
installPressGuards();
installKeyboardPlace();
installKeyboardOwner();

// Start-up: each store begins on its own; none waits for another.
themeStore.load();
void connectionStore.loadConnections();
void vaultStore.refresh();
loggingStore.load();
snippetStore.load();
void transferStore.start();

createRoot(document.getElementById("root")!).render(<App />);
