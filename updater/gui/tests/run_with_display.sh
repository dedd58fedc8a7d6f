#!/bin/sh
# Runs a test that shows real windows: on the caller's X display when there is one, else on a private Xvfb.
if [ -n "$DISPLAY" ]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
