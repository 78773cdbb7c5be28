#!/usr/bin/env bash
# Tests the Windows build of scripts/windows.sh under Wine (wine64) and Xvfb, in a Wine prefix
# of its own (build-windows/wine): the Windows test programs, then the program as its users
# get it, installed from the signed MSI with msiexec. Data in Cyrillic crosses every road and
# is checked with the openssl command on Linux. Tested under Wine, not on a real Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/build-windows
BIN=$OUT/build/bin
VERSION=$(sed -n 's/^project(Quillbox VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
MSI=$OUT/quillbox-$VERSION-x64.msi
NEXT_VERSION=$VERSION.1
[ -s "$MSI" ] || { echo "windows-test: run scripts/windows.sh first" >&2; exit 1; }
export WINEPREFIX=$OUT/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Debian's wine64 package runs 64-bit programs through /usr/bin/wine.
WINE=$(command -v wine64 || command -v wine)
# The users' ANSI code page is 1251: Wine takes it from the Russian locale.
locale -a 2>/dev/null | grep -qi '^ru_RU.utf8$' || localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
PASS=0
FAIL=0
ok() { echo "PASS: $*"; PASS=$((PASS + 1)); }
bad() { echo "FAIL: $*"; FAIL=$((FAIL + 1)); }
check() { # check WHAT COMMAND...: PASS or FAIL by the command's status
  local what=$1
  shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}
win() { "$WINE" "$@" 2>/dev/null | tr -d '\r'; }
# A Windows path as Linux sees it.
unix() { winepath -u "$1" 2>/dev/null; }

XVFB=
APP=
PEER=
cleanup() {
  [ -z "$APP" ] || kill "$APP" 2>/dev/null || true
  [ -z "$PEER" ] || kill "$PEER" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  [ -z "$XVFB" ] || kill "$XVFB" 2>/dev/null || true
}
trap cleanup EXIT

rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
# Wine draws the windows' frames itself (there is no window manager under Xvfb): the
# screenshots show the caption with its icon.
win reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
Xvfb :57 -screen 0 1280x900x24 >/dev/null 2>&1 &
XVFB=$!
export DISPLAY=:57

# ---- the test programs, from the build folder with the DLLs they need ----
QTDIR=$(sed -n 's/^CMAKE_PREFIX_PATH:[A-Z]*=//p' "$OUT/build/CMakeCache.txt" | cut -d';' -f1)
OSSL=$(sed -n 's/^OPENSSL_ROOT_DIR:[A-Z]*=//p' "$OUT/build/CMakeCache.txt")
GCC=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
cp -u "$OSSL"/bin/lib{crypto,ssl}-3-x64.dll "$GCC"/libstdc++-6.dll "$GCC"/libgcc_s_seh-1.dll \
  /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$QTDIR"/bin/Qt6{Core,Gui,Widgets,Network,Test}.dll \
  "$BIN"/
cp -u "$OUT"/build/lib/EUSignCP.dll "$BIN"/ 2>/dev/null || true
mkdir -p "$BIN"/{platforms,tls,styles}
cp -u "$QTDIR"/plugins/platforms/*.dll "$BIN/platforms/"
cp -u "$QTDIR"/plugins/tls/*.dll "$BIN/tls/"
cp -u "$QTDIR"/plugins/styles/*.dll "$BIN/styles/" 2>/dev/null || true
# Qt Test's logger writes nothing to a redirected standard output under Wine; a log file
# holds the same lines.
# tst_windows.exe runs two suites; the first one's report is tst_windows.txt-contract.
for t in tst_windows tst_cmdline tst_regtool; do
  rm -f "$OUT/$t.txt" "$OUT/$t.txt-contract"
  if QT_QPA_PLATFORM=offscreen QUILLBOX_BIN_DIR="$(winepath -w "$BIN")" \
    "$WINE" "$BIN/$t.exe" -o "$(winepath -w "$OUT/$t.txt"),txt" >/dev/null 2>&1; then
    status=0
  else
    status=1
  fi
  for log in "$OUT/$t.txt-contract" "$OUT/$t.txt"; do
    [ -e "$log" ] || [ "$log" = "$OUT/$t.txt" ] || continue
    what=$t.exe
    [ "$log" = "$OUT/$t.txt" ] || what="$t.exe, store contract"
    if [ $status = 0 ] && grep -q '^Totals: .* 0 failed' "$log" 2>/dev/null; then
      ok "$what: $(grep ^Totals "$log" | tr -d '\r')"
    else
      bad "$what: $(tr -d '\r' <"$log" 2>/dev/null | tail -15)"
    fi
  done
done

# ---- the MSI: signed, installed per user with autostart, without admin rights ----
SIGNING=${QUILLBOX_WINDOWS_CACHE:-$HOME/.cache/quillbox-windows}/signing
if [ -z "${QUILLBOX_SIGN_CERT:-}" ]; then
  check "osslsigncode verify accepts the MSI against the centre's root" \
    bash -c "osslsigncode verify -CAfile '$SIGNING/ca/ca.pem' -TSA-CAfile '$SIGNING/ca/ca.pem' \
      -in '$MSI' >/dev/null"
fi
check "msiexec /i /qn AUTOSTART=1 installs the MSI" \
  "$WINE" msiexec /i "$(winepath -w "$MSI")" /qn AUTOSTART=1
wineserver -w
LOCAL=$(win cmd /c echo %LOCALAPPDATA%)
APPDATA_W=$(win cmd /c echo %APPDATA%)
PROGRAM_W="$LOCAL\\Programs\\Quillbox"
PROGRAM=$(unix "$PROGRAM_W")
check "the program is installed under %LOCALAPPDATA%\\Programs\\Quillbox" \
  test -s "$PROGRAM/quillbox.exe" -a -s "$PROGRAM/EUSignCP.dll" -a -s "$PROGRAM/platforms/qwindows.dll"
SHORTCUT="$(unix "$APPDATA_W")/Microsoft/Windows/Start Menu/Programs/Quillbox.lnk"
check "a Start-menu shortcut" test -s "$SHORTCUT"
RUNKEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
check "AUTOSTART=1 wrote the Run entry" bash -c "'$WINE' reg query '$RUNKEY' /v Quillbox 2>/dev/null | grep -q 'quillbox.exe'"
if [ -z "${QUILLBOX_SIGN_CERT:-}" ]; then
  for f in quillbox.exe quillbox-reg.exe quillbox-keytool.exe EUSignCP.dll Qt6Core.dll; do
    check "the installed $f carries a time-stamped Authenticode signature" \
      bash -c "out=\$(osslsigncode verify -CAfile '$SIGNING/ca/ca.pem' \
        -TSA-CAfile '$SIGNING/ca/ca.pem' -in '$PROGRAM/$f' 2>&1) &&
        grep -q 'Timestamp Server Signature verification: ok' <<<\"\$out\""
  done
fi

# ---- a key from the installed key tool, on drive A: as the users make it with subst ----
DEMO=$(win "$PROGRAM/quillbox-keytool.exe" demo)
KEY_UNIX=$(unix "$LOCAL")/Quillbox/demo/Key-6.dat
CA_PEM=$(unix "$LOCAL")/Quillbox/demo/ca/ca.pem
check "quillbox-keytool.exe made the demo key and centre" test -s "$KEY_UNIX" -a -s "$CA_PEM"
echo "$DEMO" | head -3
SERIAL=$(sed -n 's/^Registration number: //p' <<<"$DEMO")
# Wine's mount manager reads the drives when its session starts: that one ends first.
wineserver -k 2>/dev/null || true
wineserver -w
mkdir -p "$OUT/floppy"
cp "$KEY_UNIX" "$OUT/floppy/Key-6.dat"
ln -sfn "$OUT/floppy" "$WINEPREFIX/dosdevices/a:"

# ---- the signature library through its C interface, from the build folder ----
TEXT='Счёт №1 на 100 грн'
DATA_ANSI=$OUT/data-1251.txt
printf '%s' "$TEXT" | iconv -f UTF-8 -t CP1251 >"$DATA_ANSI"
check "tst_eusign_wine.exe" env QUILLBOX_TEST_PASSWORD=quillbox-demo \
  QUILLBOX_TEST_CN="Иванов Иван Иванович" QUILLBOX_TEST_FLOPPY=1 QUILLBOX_TEST_ACP=1251 \
  "$WINE" "$BIN/tst_eusign_wine.exe" "$(winepath -w "$KEY_UNIX")" 'C:\signature.txt'
verify_detached() { # verify_detached BASE64-FILE CONTENT-FILE
  base64 -di "$1" >"$1.der" 2>/dev/null &&
    openssl cms -verify -binary -inform DER -in "$1.der" -content "$2" -CAfile "$CA_PEM" \
      -purpose any -out /dev/null 2>"$1.err"
}
check "openssl cms -verify accepts the DLL's signature over CP1251 bytes" \
  verify_detached "$WINEPREFIX/drive_c/signature.txt" "$DATA_ANSI"

# ---- the installed program in HTTP-server mode ----
REGKEY='HKCU\Software\1C\User_Quill_Box'
win "$PROGRAM/quillbox-reg.exe" add /v "User Name 1" /t REG_SZ /d "Демо" >/dev/null
printf 'quillbox-demo\n' | "$WINE" "$PROGRAM/quillbox-reg.exe" password /v 1 >/dev/null 2>&1
PORT=18765
# start_program ARGS...: the installed program under Xvfb; waits for its window to paint.
start_program() {
  "$WINE" "$PROGRAM/quillbox.exe" "$@" >"$OUT/quillbox.log" 2>&1 &
  APP=$!
}
# stop_program HOW: ends it by closing its window (taskkill without /f posts WM_CLOSE) or by
# ending the session (WM_QUERYENDSESSION, WM_ENDSESSION); passes when it exits with 0.
stop_program() {
  local how=$1 rc=0
  if [ "$how" = close ]; then
    "$WINE" taskkill /im quillbox.exe >/dev/null 2>&1 || true
  else
    wineboot -e >/dev/null 2>&1 || true
  fi
  for _ in $(seq 40); do kill -0 "$APP" 2>/dev/null || break; sleep 0.5; done
  if kill -0 "$APP" 2>/dev/null; then
    bad "quillbox.exe still runs after $how"
    kill "$APP" 2>/dev/null || true
  else
    wait "$APP" || rc=$?
    [ $rc -eq 0 ] && ok "quillbox.exe ends with 0 after $how" || bad "quillbox.exe ended with $rc after $how"
  fi
  APP=
  # Wine's device services outlive a session's end; the next step starts afresh.
  wineserver -k 2>/dev/null || true
  wineserver -w
}
screenshot() {
  import -window root "$1" 2>/dev/null || xwd -root -silent | convert xwd:- "$1"
}

start_program HTTPSERVER $PORT FLOPPY 1
up=0
for _ in $(seq 60); do
  curl -s -o /dev/null "http://127.0.0.1:$PORT/" && { up=1; break; }
  sleep 1
done
check "quillbox.exe listens on $PORT" test $up -eq 1
# The road's data is Base64 of UTF-8 text; the signed bytes are the text in CP1251.
DATA=$(printf '%s' "$TEXT" | base64 -w0)
curl -s "http://127.0.0.1:$PORT/SignExternal?quillbox-demo&${#DATA}" --data-binary "$DATA" \
  >"$OUT/http-external.txt"
check "SignExternal over HTTP; openssl verifies it over the CP1251 bytes" \
  verify_detached "$OUT/http-external.txt" "$DATA_ANSI"
SIGNER=$(curl -s "http://127.0.0.1:$PORT/UnSignExternal?quillbox-demo&${#DATA}" \
  --data-binary "$DATA$(cat "$OUT/http-external.txt")" | base64 -di 2>/dev/null || true)
check "UnSignExternal answers the signer in UTF-8 (as on Linux)" \
  test "${SIGNER#*Иванов Иван Иванович}" != "$SIGNER"
curl -s "http://127.0.0.1:$PORT/SignInternal?quillbox-demo&${#DATA}" --data-binary "$DATA" |
  base64 -di >"$OUT/http-internal.der" 2>/dev/null || true
check "SignInternal over HTTP embeds the CP1251 bytes" bash -c \
  "openssl cms -verify -binary -inform DER -in '$OUT/http-internal.der' -CAfile '$CA_PEM' \
     -purpose any -out '$OUT/http-internal.txt' 2>/dev/null && cmp -s '$OUT/http-internal.txt' '$DATA_ANSI'"
sleep 2
screenshot "$OUT/quillbox-wine-http.png"
# Qt's own texts: the context menu of the password field, from Qt's Russian translations.
WINDOW=$(xdotool search --name 'HTTP-Server Mode' 2>/dev/null | head -1 || true)
if [ -n "$WINDOW" ]; then
  eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
  xdotool mousemove $((X + 263)) $((Y + 170)) click 3
  sleep 1
  screenshot "$OUT/quillbox-wine-qt-menu.png"
  xdotool key Escape
fi
stop_program close
win reg query "$REGKEY" >"$OUT/registry.txt"
cat "$OUT/registry.txt"
# Before the run the key held the user's name and password only; the key location came from
# the command line, which is never saved.
check "settings saved at closing, typed, under $REGKEY (wine reg query)" grep -q \
  'Service Version *REG_SZ *02.05' "$OUT/registry.txt"
check "a REG_DWORD and a REG_BINARY value among them" bash -c \
  "grep -q 'Check Interval.*REG_DWORD' '$OUT/registry.txt' && grep -q REG_BINARY '$OUT/registry.txt'"

# ---- normal mode: a request file in a C:\ exchange folder ----
FOLDER_W='C:\Обмен ЭЦП'
FOLDER=$(unix "$FOLDER_W")
mkdir -p "$FOLDER"
win "$PROGRAM/quillbox-reg.exe" add /v "Exchange Catalog 1" /t REG_SZ /d "$FOLDER_W" /f >/dev/null
win "$PROGRAM/quillbox-reg.exe" add /v "File Exchange activated" /t REG_DWORD /d 1 /f >/dev/null
# The exchange server: a stand-in on Linux hands out one Cyrillic document to sign.
EXCHANGE_PORT=18767
rm -f "$OUT"/exchange-*.txt
python3 tests/windows/exchange_peer.py $EXCHANGE_PORT "$OUT" "$TEXT" quillbox-demo &
PEER=$!
printf '[servers]\r\nnormal1=http://127.0.0.1:%s/exchange?client=wine\r\n' $EXCHANGE_PORT \
  >"$OUT/deployment.ini"
export QUILLBOX_DEPLOYMENT
QUILLBOX_DEPLOYMENT=$(winepath -w "$OUT/deployment.ini")
start_program FLOPPY 1
sleep 8
{ printf 'SignExternal\r\nquillbox-demo\r\n'; cat "$DATA_ANSI"; printf '\r\n'; } \
  >"$FOLDER/DORV_Sign_Data.txt.part"
mv "$FOLDER/DORV_Sign_Data.txt.part" "$FOLDER/DORV_Sign_Data.txt"
for _ in $(seq 30); do [ -s "$FOLDER/DORV_Sign_Result.txt" ] && break; sleep 0.5; done
check "a request file in $FOLDER_W gets its result; openssl verifies it" \
  verify_detached "$FOLDER/DORV_Sign_Result.txt" "$DATA_ANSI"
[ ! -e "$FOLDER/DORV_Sign_Error.txt" ] || echo "error file: $(iconv -f CP1251 -t UTF-8 "$FOLDER/DORV_Sign_Error.txt")"
for _ in $(seq 40); do [ -s "$OUT/exchange-result.txt" ] && break; sleep 0.5; done
# The posted body is the signature text in Base64 once more.
base64 -di "$OUT/exchange-result.txt" >"$OUT/exchange-signature.txt" 2>/dev/null || true
check "the exchange server's Cyrillic document is signed and posted back; openssl verifies it" \
  verify_detached "$OUT/exchange-signature.txt" "$DATA_ANSI"
[ ! -s "$OUT/exchange-error.txt" ] || echo "error report: $(iconv -f CP1251 -t UTF-8 "$OUT/exchange-error.txt")"
check "the polls name the key" grep -q "Func=Quillbox_GetRequest&Key=$SERIAL&State=Active" \
  "$OUT/exchange-requests.txt"
sleep 1
screenshot "$OUT/quillbox-wine.png"
stop_program "the session's end"
kill $PEER 2>/dev/null || true
unset QUILLBOX_DEPLOYMENT

# ---- a newer MSI upgrades in place; uninstalling keeps settings and keys ----
if QUILLBOX_MSI_VERSION=$NEXT_VERSION bash scripts/windows.sh --msi >"$OUT/logs/msi-next.log" 2>&1; then
  check "msiexec /i of $NEXT_VERSION upgrades in place" \
    "$WINE" msiexec /i "$(winepath -w "$OUT/quillbox-$NEXT_VERSION-x64.msi")" /qn
  wineserver -w
  PRODUCTS=$(win uninstaller --list | grep -c 'Quillbox' || true)
  check "one Quillbox product after the upgrade (uninstaller --list: $PRODUCTS)" test "$PRODUCTS" -eq 1
  check "the upgrade kept the program and the autostart choice" bash -c \
    "test -s '$PROGRAM/quillbox.exe' && '$WINE' reg query '$RUNKEY' /v Quillbox 2>/dev/null | grep -q quillbox.exe"
  check "msiexec /x /qn removes the product" \
    "$WINE" msiexec /x "$(winepath -w "$OUT/quillbox-$NEXT_VERSION-x64.msi")" /qn
  wineserver -w
  check "the program, its shortcut and its Run entry are gone" bash -c \
    "! test -e '$PROGRAM/quillbox.exe' && ! test -e '$SHORTCUT' &&
     ! '$WINE' reg query '$RUNKEY' /v Quillbox >/dev/null 2>&1"
  check "settings and keys survive the uninstall" bash -c \
    "'$WINE' reg query '$REGKEY' /v 'User Name 1' >/dev/null 2>&1 && test -s '$KEY_UNIX'"
else
  bad "the $NEXT_VERSION MSI was not built: $(tail -5 "$OUT/logs/msi-next.log")"
fi

echo "windows-test: $PASS passed, $FAIL failed"
[ $FAIL -eq 0 ]
