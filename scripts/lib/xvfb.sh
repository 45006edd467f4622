# Starts a private Xvfb on a free display and exports DISPLAY; sourced.
XVFB_PID=""

start_xvfb() {
  local number_file number=""
  number_file=$(mktemp)
  # -displayfd: the server takes the first free display itself (its lock
  # file decides, so two scripts starting at once never share one) and
  # writes its number once it accepts clients; nobody needs to probe a
  # display that may be someone else's. -noreset: without it the server
  # resets whenever its last client leaves, and a client connecting in that
  # moment is refused.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
  XVFB_PID=$!
  local i
  for i in $(seq 1 300); do
    # A whole line, or the number is not all written yet.
    if read -r number <"$number_file"; then
      break
    fi
    number=""
    if ! kill -0 "$XVFB_PID" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  rm -f "$number_file"
  if [ -z "$number" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
    echo "could not start Xvfb" >&2
    return 1
  fi
  export DISPLAY=":$number"
}

stop_xvfb() {
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
  fi
}
