# Takes the X keyboard (a grab on the root window, as a desktop shortcut or a screenshot tool
# does), says "grabbed", and gives it back when its standard input closes. For the end-to-end
# tests: the keys let go meanwhile are released to this program, never to the window.
import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
x11.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

GRAB_MODE_ASYNC = 1
GRAB_SUCCESS = 0
CURRENT_TIME = 0

display = x11.XOpenDisplay(None)
if not display:
    print("refused: no display", flush=True)
    sys.exit(1)
status = x11.XGrabKeyboard(display, x11.XDefaultRootWindow(display), 1, GRAB_MODE_ASYNC, GRAB_MODE_ASYNC, CURRENT_TIME)
x11.XSync(display, 0)
if status != GRAB_SUCCESS:
    print(f"refused: {status}", flush=True)
    sys.exit(1)
print("grabbed", flush=True)
sys.stdin.read()
x11.XUngrabKeyboard(display, CURRENT_TIME)
x11.XSync(display, 0)
x11.XCloseDisplay(display)
