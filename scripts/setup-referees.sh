#!/usr/bin/env bash
# Installs the independent verifiers the signature tests call beside the openssl command:
# PKI.js (with asn1js) from the npm registry into tests/eusign/referee/node_modules, at the
# versions package-lock.json pins; node_modules is never committed. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/../tests/eusign/referee"
if ! command -v npm >/dev/null; then
  echo "setup-referees: installing nodejs"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
if ! npm ls --omit=dev >/dev/null 2>&1; then
  echo "setup-referees: installing PKI.js"
  npm ci --omit=dev --no-audit --no-fund --loglevel=error
fi
