#!/usr/bin/env bash
# A headless Wayland desktop for the Wayland tests: sway (headless, pixman, with Xwayland),
# a private D-Bus session bus, PipeWire and the desktop portal with its wlr and gtk backends.
#
#   wayland_session.sh start DIR   start it; on success DIR/env holds the variables a client
#                                  needs (one NAME=value a line) and the exit code is 0; on
#                                  failure the reason is printed and the exit code is 1
#   wayland_session.sh stop DIR    stop everything that start left running
#
# sway refuses to run as root, so as root the compositor runs as an unprivileged user made
# for the purpose; the bus, PipeWire, the portals and the tests stay root's and reach the
# compositor through its socket.
set -uo pipefail

cmd="${1:-}"
dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
test_user="orvane-wltest"

# The processes of this bed: those started here, and whatever the bus or the compositor
# started, which all carry the bed's own runtime folder in their environment.
bed_pids() {
  local runtime pid
  runtime="$(cat "$dir/runtime" 2>/dev/null)"
  cat "$dir/pids" 2>/dev/null
  [ -n "$runtime" ] || return 0
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$pid" = "$$" ] && continue
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "XDG_RUNTIME_DIR=$runtime" && echo "$pid"
  done
}

stop_all() {
  [ -f "$dir/runtime" ] || return 0
  local pids
  pids="$(bed_pids | sort -u)"
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  sleep 0.3
  for pid in $pids; do kill -9 "$pid" 2>/dev/null; done
  rm -f "$dir/pids"
  rm -rf "$(cat "$dir/runtime")" "$(cat "$dir/client_runtime" 2>/dev/null)"
  rm -f "$dir/runtime" "$dir/client_runtime"
  return 0
}

fail() {
  echo "Wayland test bed unavailable: $*"
  [ -f "$dir/sway.log" ] && tail -5 "$dir/sway.log" | sed 's/^/  sway: /'
  stop_all
  exit 1
}

if [ "$cmd" = stop ]; then
  stop_all
  exit 0
fi
[ "$cmd" = start ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

mkdir -p "$dir"
: >"$dir/pids"
for tool in sway Xwayland dbus-daemon dbus-update-activation-environment pipewire grim flock; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done
[ -x /usr/libexec/xdg-desktop-portal ] || fail "xdg-desktop-portal is not installed"
[ -x /usr/libexec/xdg-desktop-portal-wlr ] || fail "xdg-desktop-portal-wlr is not installed"

runtime="$(mktemp -d /tmp/orvane-wayland-XXXXXX)"
echo "$runtime" >"$dir/runtime"
chmod 700 "$runtime"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  if ! id "$test_user" >/dev/null 2>&1; then
    # A bed starting at the same moment may have made it first.
    useradd --system --no-create-home --home-dir "$runtime" --shell /usr/sbin/nologin "$test_user" 2>/dev/null ||
      id "$test_user" >/dev/null 2>&1 || fail "cannot create the user $test_user for the compositor"
  fi
  chown "$test_user" "$runtime"
  as_user=(setpriv --reuid="$test_user" --regid="$(id -g "$test_user")" --init-groups --)
fi

# The compositor: two headless outputs side by side, the second at scale 2 (a 1280x800
# screen showing 640x400 of the layout); new windows open on the first. It writes the
# Xwayland display it got once it runs.
cat >"$runtime/sway.conf" <<EOF
xwayland enable
output HEADLESS-1 resolution 1280x800 position 0 0 scale 1
output HEADLESS-2 resolution 1280x800 position 1280 0 scale 2
focus output HEADLESS-1
default_border none
focus_follows_mouse no
for_window [shell="xwayland"] floating enable
exec sh -c 'echo "\$DISPLAY \$WAYLAND_DISPLAY \$SWAYSOCK" > $runtime/ready'
EOF
chmod 644 "$runtime/sway.conf"
env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=2 \
  "${as_user[@]}" sway -c "$runtime/sway.conf" >"$dir/sway.log" 2>&1 &
echo $! >>"$dir/pids"
for _ in $(seq 1 100); do
  [ -s "$runtime/ready" ] && break
  kill -0 "$(head -1 "$dir/pids")" 2>/dev/null || fail "sway exited"
  sleep 0.1
done
[ -s "$runtime/ready" ] || fail "sway did not start within 10 s"
read -r x_display wayland_display sway_socket <"$runtime/ready"
[ -n "$x_display" ] || fail "sway started without Xwayland"

# xdg-desktop-portal-wlr has grim write every screenshot to one fixed file, /tmp/out.png,
# which the client reads and removes. Beds running at once take turns through this grim:
# each waits until the last picture is gone before writing its own.
real_grim="$(command -v grim)" || fail "grim is not installed"
mkdir -p "$runtime/bin"
cat >"$runtime/bin/grim" <<EOF
#!/usr/bin/env bash
exec 9>/tmp/orvane-wayland-grim.lock
flock -w 30 9
target="\${!#}"
for _ in \$(seq 1 100); do [ -e "\$target" ] || break; sleep 0.1; done
exec "$real_grim" "\$@"
EOF
chmod 755 "$runtime/bin" "$runtime/bin/grim"

# The private session bus, with the portals D-Bus activated on it (they find the grim above).
bus_out="$(PATH="$runtime/bin:$PATH" dbus-daemon --session --fork --print-address=1 --print-pid=1 --address="unix:path=$runtime/bus")" ||
  fail "dbus-daemon did not start"
bus_address="$(echo "$bus_out" | sed -n 1p)"
echo "$bus_out" | sed -n 2p >>"$dir/pids"

export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$wayland_display" DISPLAY="$x_display"
export DBUS_SESSION_BUS_ADDRESS="$bus_address" XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
dbus-update-activation-environment WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP DISPLAY ||
  fail "cannot pass the session to the bus"

# xdg-desktop-portal-wlr's screen capture needs a PipeWire daemon in the session.
pipewire >"$dir/pipewire.log" 2>&1 &
echo $! >>"$dir/pids"

# Wait for Xwayland to answer (sway starts it on the first X client). It lets in only the
# compositor's user; the tests run as this script's user.
for _ in $(seq 1 50); do
  env -i PATH="$PATH" DISPLAY="$x_display" "${as_user[@]}" xhost "+si:localuser:$(id -un)" >/dev/null 2>&1 && break
  sleep 0.1
done
DISPLAY="$x_display" xdpyinfo >"$dir/xdpyinfo.log" 2>&1 || fail "Xwayland on $x_display does not answer"

# Activate the portal now, so the first test does not pay for its start.
if ! timeout 20 dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop \
  /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
  string:org.freedesktop.portal.Screenshot string:version >"$dir/portal.log" 2>&1; then
  fail "the desktop portal offers no Screenshot ($(tail -1 "$dir/portal.log"))"
fi
# The tests get a runtime folder of their own user (Qt refuses one owned by another) and
# reach the compositor by the socket's full path.
client_runtime="$(mktemp -d /tmp/orvane-wayland-client-XXXXXX)"
chmod 700 "$client_runtime"
echo "$client_runtime" >"$dir/client_runtime"
{
  echo "XDG_RUNTIME_DIR=$client_runtime"
  echo "WAYLAND_DISPLAY=$runtime/$wayland_display"
  echo "DISPLAY=$x_display"
  echo "SWAYSOCK=$sway_socket"
  echo "DBUS_SESSION_BUS_ADDRESS=$bus_address"
  echo "XDG_CURRENT_DESKTOP=sway"
  echo "XDG_SESSION_TYPE=wayland"
  echo "ORVANE_WAYLAND_BED=1"
} >"$dir/env"
echo "Wayland test bed: sway on $wayland_display, Xwayland on $x_display"
exit 0
