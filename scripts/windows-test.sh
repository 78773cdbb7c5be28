#!/usr/bin/env bash
# Runs the Windows build of scripts/windows.sh under Wine (wine64), in a Wine prefix of its
# own (build-windows/wine): the Windows test programs, then the real quillbox.exe in
# HTTP-server mode with a demo key made by quillbox-keytool.exe, signed over its port from
# Linux and checked with the openssl command. Tested under Wine, not on a real Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$PWD/build-windows
BIN=$OUT/build/bin
[ -x "$BIN/quillbox-keytool.exe" ] || { echo "windows-test: run scripts/windows.sh first" >&2; exit 1; }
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
win() { "$WINE" "$@" 2>/dev/null | tr -d '\r'; }

rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w

# The DLLs the programs need, beside them (as in the zip).
QTDIR=$(sed -n 's/^CMAKE_PREFIX_PATH:[A-Z]*=//p' "$OUT/build/CMakeCache.txt" | cut -d';' -f1)
OSSL=$(sed -n 's/^OPENSSL_ROOT_DIR:[A-Z]*=//p' "$OUT/build/CMakeCache.txt")
GCC=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
cp -u "$OSSL"/bin/libcrypto-3-x64.dll "$GCC"/libstdc++-6.dll "$GCC"/libgcc_s_seh-1.dll \
  /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$BIN"/
cp -u "$OUT"/build/lib/EUSignCP.dll "$BIN"/ 2>/dev/null || true
if [ -e "$QTDIR/bin/Qt6Core.dll" ]; then
  cp -u "$OSSL"/bin/libssl-3-x64.dll "$QTDIR"/bin/Qt6{Core,Gui,Widgets,Network,Test}.dll "$BIN"/
  mkdir -p "$BIN"/{platforms,tls,styles}
  cp -u "$QTDIR"/plugins/platforms/*.dll "$BIN/platforms/"
  cp -u "$QTDIR"/plugins/tls/*.dll "$BIN/tls/"
  cp -u "$QTDIR"/plugins/styles/*.dll "$BIN/styles/" 2>/dev/null || true
fi

# ---- the demo key, made by the Windows key tool ----
DEMO=$(win "$BIN/quillbox-keytool.exe" demo)
echo "$DEMO"
LOCAL=$(win cmd /c echo %LOCALAPPDATA%)
LOCAL_UNIX=$(winepath -u "$LOCAL" 2>/dev/null)
KEY_UNIX=$LOCAL_UNIX/Quillbox/demo/Key-6.dat
CA_PEM=$LOCAL_UNIX/Quillbox/demo/ca/ca.pem
[ -s "$KEY_UNIX" ] && [ -s "$CA_PEM" ] && ok "quillbox-keytool.exe made the demo key and centre" ||
  bad "quillbox-keytool.exe demo"
# Drive A: made the way the users make it with subst: a folder with the key at its root.
# Wine's mount manager reads the drives when its session starts: that one ends first.
wineserver -k 2>/dev/null || true
wineserver -w
mkdir -p "$OUT/floppy"
cp "$KEY_UNIX" "$OUT/floppy/Key-6.dat"
ln -sfn "$OUT/floppy" "$WINEPREFIX/dosdevices/a:"

# ---- the signature library through its C interface ----
data_ansi=$OUT/data-1251.txt
printf 'Счёт №1 на 100 грн' | iconv -f UTF-8 -t CP1251 >"$data_ansi"
if QUILLBOX_TEST_PASSWORD=quillbox-demo QUILLBOX_TEST_CN="Иванов Иван Иванович" \
  QUILLBOX_TEST_FLOPPY=1 QUILLBOX_TEST_ACP=1251 \
  "$WINE" "$BIN/tst_eusign_wine.exe" "$(winepath -w "$KEY_UNIX")" 'C:\signature.txt' \
  2>/dev/null | tr -d '\r'; then
  ok "tst_eusign_wine.exe"
else
  bad "tst_eusign_wine.exe"
fi
SIG=$WINEPREFIX/drive_c/signature.txt
if base64 -d "$SIG" >"$OUT/signature.der" 2>/dev/null &&
  openssl cms -verify -binary -inform DER -in "$OUT/signature.der" -content "$data_ansi" \
    -CAfile "$CA_PEM" -purpose any -out /dev/null 2>"$OUT/cms-verify.txt"; then
  ok "openssl cms -verify accepts the DLL's signature"
else
  bad "openssl cms -verify: $(cat "$OUT/cms-verify.txt")"
fi

# ---- Qt test programs (when the cross-built Qt is there) ----
for t in tst_windows tst_cmdline tst_regtool; do
  [ -e "$BIN/$t.exe" ] || { echo "SKIP: $t.exe (no Windows Qt)"; continue; }
  if QT_QPA_PLATFORM=offscreen "$WINE" "$BIN/$t.exe" 2>&1 | tr -d '\r' | tail -3 | tee "$OUT/$t.txt" |
    grep -q '^Totals: .* 0 failed'; then
    ok "$t.exe: $(grep ^Totals "$OUT/$t.txt")"
  else
    bad "$t.exe: $(cat "$OUT/$t.txt")"
  fi
done

# ---- the real program, signing over its port ----
if [ -e "$BIN/quillbox.exe" ]; then
  REGKEY='HKCU\Software\1C\User_Quill_Box'
  win "$BIN/quillbox-reg.exe" add /v "User Name 1" /t REG_SZ /d "Демо" >/dev/null
  printf 'quillbox-demo\n' | "$WINE" "$BIN/quillbox-reg.exe" password /v 1 >/dev/null 2>&1
  PORT=18765
  Xvfb :57 -screen 0 1280x900x24 >/dev/null 2>&1 &
  XVFB=$!
  sleep 2
  DISPLAY=:57 "$WINE" "$BIN/quillbox.exe" HTTPSERVER $PORT FLOPPY 1 >"$OUT/quillbox.log" 2>&1 &
  APP=$!
  up=0
  for _ in $(seq 60); do
    curl -s -o /dev/null "http://127.0.0.1:$PORT/" && { up=1; break; }
    sleep 1
  done
  [ $up -eq 1 ] && ok "quillbox.exe listens on $PORT" || bad "quillbox.exe did not listen"
  sleep 5
  DISPLAY=:57 import -window root "$OUT/quillbox-wine.png" 2>/dev/null ||
    DISPLAY=:57 xwd -root -silent | convert xwd:- "$OUT/quillbox-wine.png"
  DATA=$(base64 -w0 <"$data_ansi")
  SIGN=$(curl -s "http://127.0.0.1:$PORT/SignExternal?quillbox-demo&${#DATA}" --data-binary "$DATA")
  if printf '%s' "$SIGN" | base64 -d >"$OUT/http-signature.der" 2>/dev/null &&
    openssl cms -verify -binary -inform DER -in "$OUT/http-signature.der" -content "$data_ansi" \
      -CAfile "$CA_PEM" -purpose any -out /dev/null 2>"$OUT/cms-verify-http.txt"; then
    ok "SignExternal over HTTP; openssl cms -verify accepts it"
  else
    bad "SignExternal: '$SIGN' $(cat "$OUT/cms-verify-http.txt" 2>/dev/null)"
  fi
  SIGNER=$(curl -s "http://127.0.0.1:$PORT/UnSignExternal?quillbox-demo&${#DATA}" \
    --data-binary "$DATA$SIGN" | base64 -d 2>/dev/null | iconv -f CP1251 -t UTF-8)
  echo "$SIGNER"
  [[ $SIGNER == *"Иванов Иван Иванович"* ]] && ok "UnSignExternal answers the signer" ||
    bad "UnSignExternal: $SIGNER"
  # The session's end closes the program as the window's close does: settings saved.
  wineboot -e >/dev/null 2>&1 || true
  for _ in $(seq 30); do kill -0 $APP 2>/dev/null || break; sleep 1; done
  kill -0 $APP 2>/dev/null && { bad "quillbox.exe still runs after the session's end"; kill $APP; } ||
    ok "quillbox.exe ends with the session"
  REG=$(win reg query "$REGKEY")
  echo "$REG"
  [[ $REG == *"Key Type Index"*REG_SZ* && $REG == *REG_DWORD* ]] &&
    ok "settings are in the registry (wine reg query)" || bad "reg query $REGKEY"
  kill $XVFB 2>/dev/null || true
fi
wineserver -k 2>/dev/null || true
echo "windows-test: $PASS passed, $FAIL failed"
[ $FAIL -eq 0 ]
