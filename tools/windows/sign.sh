#!/usr/bin/env bash
# Signs Windows programs in place with osslsigncode (Authenticode, SHA-256):
#   tools/windows/sign.sh FILE...
# KORVANE_SIGN_CERT  the certificate (PEM or DER; a chain file may follow the leaf)
# KORVANE_SIGN_KEY   its private key (PEM or DER)
# KORVANE_SIGN_PASS_FILE  optional: a file holding the key's passphrase (never given on a
#                    command line, where any user of the machine could read it)
# KORVANE_SIGN_TIMESTAMP  optional: an RFC 3161 time-stamp server, so that the signature
#                    stays valid after the certificate expires
# Without certificate and key nothing is signed and the log says so; with only one of them
# it fails, as a release meant to be signed must not go out unsigned unnoticed.
set -euo pipefail
cert=${KORVANE_SIGN_CERT:-}
key=${KORVANE_SIGN_KEY:-}
if [ -z "$cert" ] && [ -z "$key" ]; then
    echo "windows sign: KORVANE_SIGN_CERT/KORVANE_SIGN_KEY not given, not signing: $(basename -a "$@" | tr '\n' ' ')"
    exit 0
fi
if [ -z "$cert" ] || [ -z "$key" ] || [ ! -r "$cert" ] || [ ! -r "$key" ]; then
    echo "windows sign: need both KORVANE_SIGN_CERT and KORVANE_SIGN_KEY as readable files" >&2
    exit 1
fi
opts=(-certs "$cert" -key "$key" -h sha256 -n "Korvane")
[ -n "${KORVANE_SIGN_PASS_FILE:-}" ] && opts+=(-readpass "$KORVANE_SIGN_PASS_FILE")
[ -n "${KORVANE_SIGN_TIMESTAMP:-}" ] && opts+=(-ts "$KORVANE_SIGN_TIMESTAMP")
for f in "$@"; do
    tmp=$f.signing
    rm -f "$tmp"
    if ! osslsigncode sign "${opts[@]}" -in "$f" -out "$tmp" >"$tmp.log" 2>&1; then
        cat "$tmp.log" >&2; rm -f "$tmp" "$tmp.log"
        echo "windows sign: failed to sign $f" >&2
        exit 1
    fi
    rm -f "$tmp.log"
    mv "$tmp" "$f"
    echo "windows sign: signed $(basename "$f")"
done
