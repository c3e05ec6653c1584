#!/usr/bin/env bash
# Signs copies of Windows programs with a throw-away self-signed certificate made here, then
# verifies each signature against that certificate:  tools/windows/sign_test.sh FILE...
# Also checks that a file changed after signing fails verification.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || { echo "usage: sign_test.sh FILE..." >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Code signing needs the codeSigning extended key usage on the certificate.
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Korvane test signing" \
    -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
fail=0
for f in "$@"; do
    copy=$work/$(basename "$f")
    cp "$f" "$copy"
    KORVANE_SIGN_CERT=$work/cert.pem KORVANE_SIGN_KEY=$work/key.pem KORVANE_SIGN_TIMESTAMP= \
        "$here/sign.sh" "$copy" >/dev/null
    if osslsigncode verify -CAfile "$work/cert.pem" -in "$copy" >"$work/verify.log" 2>&1; then
        echo "sign test: $(basename "$f") signed and verified"
    else
        cat "$work/verify.log" >&2; echo "sign test: $(basename "$f") does not verify" >&2; fail=1
    fi
    # One byte of the program itself changed (not of the signature behind it): the
    # signature must no longer hold.
    printf '\x5a' | dd of="$copy" bs=1 seek=$(( $(stat -c %s "$f") / 2 )) conv=notrunc status=none
    if osslsigncode verify -CAfile "$work/cert.pem" -in "$copy" >/dev/null 2>&1; then
        echo "sign test: $(basename "$f") still verifies after a change" >&2; fail=1
    fi
done
exit $fail
