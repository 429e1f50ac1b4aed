#!/usr/bin/env bash
# The launcher entries pass desktop-file-validate and the AppStream files
# appstreamcli validate. Usage: check_metadata.sh SOURCE_DIR BINARY_DIR
set -u
src="$1" bin="$2"
missing=()
command -v desktop-file-validate >/dev/null || missing+=("desktop-file-validate (desktop-file-utils)")
command -v appstreamcli >/dev/null || missing+=("appstreamcli (appstream)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: not installed: ${missing[*]}; scripts/deps.sh test installs them"
  exit 77
fi
fail=0
for entry in "$src"/*.desktop; do
  desktop-file-validate "$entry" || { echo "FAIL: $entry"; fail=1; }
done
for info in "$bin"/*.metainfo.xml; do
  appstreamcli validate --no-net "$info" || { echo "FAIL: $info"; fail=1; }
done
[ $fail -eq 0 ] && echo "launcher entries and AppStream data are valid"
exit $fail
