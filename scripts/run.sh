#!/usr/bin/env bash
# Sets up, builds, gives this machine a demo key and starts the service in HTTP-server mode
# with it. Arguments replace the default command line (HTTPSERVER 8765).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
QUILLBOX_TARGETS="quillbox quillbox-keytool quillbox-reg EUSignCP" bash scripts/build.sh build
data=${XDG_DATA_HOME:-$HOME/.local/share}/quillbox
export QUILLBOX_KEY_MEDIA=${QUILLBOX_KEY_MEDIA:-$data/demo/media}
export QUILLBOX_TRUST=${QUILLBOX_TRUST:-$data/trust}
build/bin/quillbox-keytool demo --dir "$data/demo" --media "$QUILLBOX_KEY_MEDIA" \
  --trust "$QUILLBOX_TRUST" >/dev/null
# A first run reads the demo key from its media folder with the demo password.
if [ ! -e "${QUILLBOX_SETTINGS:-${XDG_CONFIG_HOME:-$HOME/.config}/quillbox/settings.db}" ]; then
  build/bin/quillbox-reg add /v "Key Type Index" /t REG_SZ /d "(0,0) USB [DEMO]" >/dev/null
  build/bin/quillbox-reg add /v "User Name 1" /t REG_SZ /d "Демо" >/dev/null
  printf '%s\n' "${QUILLBOX_DEMO_PASSWORD:-quillbox-demo}" |
    build/bin/quillbox-reg password /v 1 >/dev/null
fi
args=("$@")
[ ${#args[@]} -eq 0 ] && args=(HTTPSERVER 8765)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/quillbox "${args[@]}"
elif command -v xvfb-run >/dev/null; then
  echo "run: no display; starting under Xvfb (xvfb-run)" >&2
  exec xvfb-run -a build/bin/quillbox "${args[@]}"
else
  echo "run: no display; starting on Qt's offscreen platform" >&2
  QT_QPA_PLATFORM=offscreen exec build/bin/quillbox "${args[@]}"
fi
