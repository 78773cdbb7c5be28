#!/usr/bin/env bash
# Builds the Debian package build-package/quillbox_<version>_amd64.deb: the program, its two
# tools, the signature library, the desktop and autostart entries, the icon and the user unit.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
dir=build-package
# Only what the package holds is built: no tests, no benchmarks.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target quillbox quillbox-reg quillbox-keytool EUSignCP
(cd "$dir" && cpack >/dev/null)
ls "$dir"/quillbox_*_amd64.deb
