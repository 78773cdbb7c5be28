#!/usr/bin/env bash
# package-test.sh BUILD_DIR: makes the Debian package from BUILD_DIR, checks what it holds,
# unpacks it into a scratch root and has the unpacked program sign one request over its
# local HTTP port with a demo key, as an installed one would.
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
fi
debs=("$scratch"/out/quillbox_*_amd64.deb)
[ -f "${debs[0]}" ] || fail "no quillbox_<version>_amd64.deb in $(ls "$scratch/out")"
deb=${debs[0]}
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libqt6widgets6 libssl3 libsqlite3-0 qt6-qpa-plugins; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

root=$scratch/root
dpkg -x "$deb" "$root"
for f in usr/bin/quillbox usr/bin/quillbox-reg usr/bin/quillbox-keytool \
  usr/lib/quillbox/libEUSignCP.so usr/share/applications/quillbox.desktop \
  usr/share/icons/hicolor/scalable/apps/quillbox.svg etc/xdg/autostart/quillbox.desktop \
  usr/lib/systemd/user/quillbox-http.service usr/share/doc/quillbox/README.md \
  usr/share/doc/quillbox/docs/local-http.md usr/share/doc/quillbox/docs/administration.md \
  etc/quillbox/policy.ini etc/quillbox/deployment.ini; do
  [ -e "$root/$f" ] || fail "missing /$f"
done
conffiles=$(dpkg-deb --info "$deb" conffiles) || fail "no conffiles"
for f in /etc/quillbox/policy.ini /etc/quillbox/deployment.ini; do
  grep -qx "$f" <<<"$conffiles" || fail "$f is not a conffile: $conffiles"
done
# The examples set nothing: every line of them is a comment, a section or empty.
if grep -Ev '^(;.*|\[[a-z]+\]|)$' "$root/etc/quillbox/policy.ini" "$root/etc/quillbox/deployment.ini"; then
  fail "the example files set values"
fi
desktop-file-validate "$root/usr/share/applications/quillbox.desktop" \
  "$root/etc/xdg/autostart/quillbox.desktop" || fail "desktop entries do not validate"
grep -qx 'ExecStart=/usr/bin/quillbox HTTPSERVER 8765' "$root/usr/lib/systemd/user/quillbox-http.service" ||
  fail "the user unit does not run HTTP-server mode on 8765"

# A port no socket holds in any state, outside the range the system takes outgoing
# connections' ports from: a port an outgoing connection holds cannot be listened on, and the
# other tests connect all the time.
held() {
  awk 'FNR > 1 { split($2, a, ":"); print a[2] }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
# tests/support/FreePort.h picks its port by the same rule: change the two together.
read -r lowest highest </proc/sys/net/ipv4/ip_local_port_range
if [ "$lowest" -gt 11000 ]; then first=10000 span=$((lowest - 10000)); else
  first=$((highest + 1)) span=$((65536 - highest - 1)); fi
[ "$span" -gt 0 ] || fail "no port outside the outgoing range"
taken=$(held)
port=
for _ in $(seq 50); do
  p=$((first + RANDOM % span))
  if ! grep -qx "$(printf '%04X' "$p")" <<<"$taken"; then port=$p; break; fi
done
[ -n "$port" ] || fail "no free port"

# Everything of the run stays in the scratch folder; the library is found where the package
# put it, not through QUILLBOX_EUSIGN.
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_DATA_HOME=$scratch/home/.local/share
export QUILLBOX_SETTINGS=$scratch/settings.db QUILLBOX_KEY_MEDIA=$scratch/media QUILLBOX_TRUST=$scratch/trust
unset QUILLBOX_EUSIGN QUILLBOX_DEMO_PASSWORD
mkdir -p "$HOME"
bin=$root/usr/bin
"$bin/quillbox-keytool" demo --dir "$scratch/demo" --media "$QUILLBOX_KEY_MEDIA" \
  --trust "$QUILLBOX_TRUST" >/dev/null
"$bin/quillbox-reg" add /v "Key Type Index" /t REG_SZ /d "(0,0) USB [DEMO]" >/dev/null
"$bin/quillbox-reg" add /v "User Name 1" /t REG_SZ /d "Демо" >/dev/null
# The demo password; kept off the output.
password=quillbox-demo
printf '%s\n' "$password" | "$bin/quillbox-reg" password /v 1 >/dev/null

QT_QPA_PLATFORM=offscreen "$bin/quillbox" HTTPSERVER "$port" >"$scratch/program.log" 2>&1 &
pid=$!
data=$(printf 'Счёт №1' | base64 -w0)
code=000
for _ in $(seq 120); do
  code=$(curl -s -o "$scratch/signature" -w '%{http_code}' --max-time 30 \
    "http://127.0.0.1:$port/SignExternal?$password&${#data}" --data-binary "$data") || code=000
  [ "$code" != 000 ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$scratch/program.log" >&2; fail "the program ended"; }
  sleep 0.5
done
[ "$code" = 200 ] || { cat "$scratch/program.log" >&2; fail "SignExternal answered $code"; }
signature=$(cat "$scratch/signature")
[ "${#signature}" -gt 500 ] || fail "the signature is ${#signature} characters"
# The program's own verification accepts what it signed.
code=$(curl -s -o "$scratch/signer" -w '%{http_code}' --max-time 30 \
  "http://127.0.0.1:$port/UnSignExternal?$password&${#data}" --data-binary "$data$signature")
[ "$code" = 200 ] || fail "UnSignExternal answered $code"
grep -q 'Демо' <<<"$(base64 -di <"$scratch/signer")" ||
  fail "the signer description does not name the demo owner"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "the program exited with $status after SIGTERM"
echo "package test: $(basename "$deb") installs and signs over port $port"
