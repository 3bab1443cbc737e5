// The application's version, as the window and the package give it.
export const APP_VERSION = "0.1.0";
