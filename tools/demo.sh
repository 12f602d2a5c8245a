#!/usr/bin/env bash
# The whole job on one machine: a reference seal server on a free loopback port, a software token
# standing in for a USB key, and one kseal session that lists, signs, verifies, builds a seal and
# encrypts; then a one-page OFD document stamped on the token and on the server, verified, and
# failing once a page is changed. Everything lives in a temporary folder that is removed at the
# end, also on failure.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)

work=$(mktemp -d)
server_pid=""
session_pid=""
current="setting up"
cleanup() {
    local status=$?
    if [ -n "$session_pid" ]; then
        # The end of its input ends the session.
        [ -n "${to_session:-}" ] && eval "exec ${to_session}>&-" 2>/dev/null || true
        wait "$session_pid" 2>/dev/null || true
    fi
    if [ -n "$server_pid" ]; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
    if [ "$status" -ne 0 ]; then
        echo
        echo "demo FAILED at step: $current (nothing is left running; temporary files removed)" >&2
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "  !! $*" >&2; exit 1; }
step() { current=$1; echo; echo "== $1"; }
# Long Base64 values are shortened so that an answer fits on a screen.
shorten() { sed -E 's/([A-Za-z0-9+\/]{32})[A-Za-z0-9+\/]{16,}={0,2}/\1.../g'; }
# The first string value of member $1 in a JSON answer (values here never hold quotes).
member() { grep -o "\"$1\":\"[^\"]*\"" | head -n1 | cut -d'"' -f4; }
random_digits() { od -An -N4 -tu4 /dev/urandom | tr -dc 0-9 | tail -c "$1"; }

# Everything the plug-in and the tools read or write stays in the temporary folder.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
kseal() { "$bin/kseal" "$@"; }
ksealserver() { "$bin/ksealserver" "$@"; }

# Secrets of this run only, made here and gone with the folder.
pin=$(random_digits 6)
admin_pin=$(random_digits 8)
password="pw-$(random_digits 8)"
serial=DEMO0001

# The server reads the same file, so it signs under the SM2 user ID the plug-in verifies under;
# the demo takes an ID of its own to show that every party follows the setting.
step "write the configuration"
kseal config init >/dev/null
for kv in "SourceCert=1" "SourceSeal=1" "ow=0" "UserAccount=demo" "SM2UserId=1111111111111111" \
          "SoftTokenDir=$work/tokens" "SoftTokenKdfCost=10"; do
    kseal config set "${kv%%=*}" "${kv#*=}" >/dev/null
done
echo "  $(kseal config path)"

step "start the reference seal server"
# The CA's private key is kept sealed under this key file's key; init, export-ca and make-seal
# need it, serve does not. Passwords go in on standard input, never on a command line.
(umask 077; head -c 32 /dev/urandom | base64 >"$work/ca-seal.key")
printf '%s\n' "$password" | ksealserver init --db "$work/seals.db" --ca-key-file "$work/ca-seal.key" --account demo \
    --password-file - --kdf-iterations 1000 >/dev/null
# The link is TLS, as anywhere but on a test bench: a test CA made here issues the server's
# certificate for 127.0.0.1, and the HTTP peer trusts that CA alone (ServerCAFile).
(umask 077
 openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=kseal demo CA" \
     -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
     -keyout "$work/tls-ca.key" -out "$work/tls-ca.pem" 2>/dev/null
 openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
     -keyout "$work/tls-server.key" -out "$work/tls-server.csr" 2>/dev/null
 openssl x509 -req -in "$work/tls-server.csr" -CA "$work/tls-ca.pem" -CAkey "$work/tls-ca.key" -CAcreateserial \
     -days 2 -extfile <(printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n') \
     -out "$work/tls-server.pem" 2>/dev/null) || fail "openssl could not make the test CA"
rm -f "$work/tls-ca.key"
kseal config set ServerCAFile "$work/tls-ca.pem" >/dev/null
"$bin/ksealserver" serve --db "$work/seals.db" --port 0 --tls-cert "$work/tls-server.pem" --tls-key "$work/tls-server.key" \
    >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 50); do
    grep -q '^listening on' "$work/server.out" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || fail "ksealserver stopped: $(cat "$work/server.err")"
    sleep 0.1
done
url=$(sed -n 's/^listening on //p' "$work/server.out")
[ -n "$url" ] || fail "ksealserver did not start listening"

kseal config set Server "$url" >/dev/null
echo "  $url (TLS under the demo's own CA), account demo"

step "make a software token with a key pair from the server's CA and a seal of that CA"
# The PINs reach kseal token through owner-only files, never its command line.
(umask 077 && printf '%s\n' "$pin" >"$work/pin" && printf '%s\n' "$admin_pin" >"$work/admin-pin")
kseal token create --serial "$serial" --pin-file "$work/pin" --admin-pin-file "$work/admin-pin" >/dev/null
ksealserver export-ca --db "$work/seals.db" --ca-key-file "$work/ca-seal.key" --cert "$work/ca.cer" --key "$work/ca.key" >/dev/null
kseal token add-container --serial "$serial" signer --sm2 --ca-cert "$work/ca.cer" --ca-key "$work/ca.key" \
    --cn "Demo Signer" --pin-file "$work/pin" --cert-out "$work/signer.cer" >/dev/null
rm -f "$work/ca.key"
esid=$(ksealserver make-seal --db "$work/seals.db" --ca-key-file "$work/ca-seal.key" --cert "$work/signer.cer" \
    --name "Demo Signer seal" --out "$work/seal.der" | sed -n 's/^seal //p')
kseal token import-seal --serial "$serial" "$work/seal.der" --layout def --esid "$esid" --name "Demo Signer seal" >/dev/null
base64 -w0 "$work/seal.der" >"$work/seal.b64"
# The server tells which account a key belongs to; the key's holder has an account of their own.
printf '%s\n' "$password" | ksealserver init --db "$work/seals.db" --ca-key-file "$work/ca-seal.key" \
    --account keyholder --password-file - --kdf-iterations 1000 >/dev/null
ksealserver bind --db "$work/seals.db" --account keyholder --ukey-serial "$serial" --cert "$work/signer.cer" >/dev/null
echo "  token $serial: container signer (SM2), seal $esid"

# One kseal session for the rest: a call goes in as one line, its answer comes back as one line.
coproc SESSION { "$bin/kseal" session 2>"$work/session.err"; }
session_pid=$SESSION_PID
to_session=${SESSION[1]}
from_session=${SESSION[0]}
answer=""
call() {
    local line
    line=$(printf '%q ' "$@")
    printf '%s\n' "$line" >&"$to_session"
    IFS= read -r -t 120 answer <&"$from_session" || fail "the session gave no answer to $1"
    printf '  > %s\n  < %s\n' "$(printf '%s' "$line" | shorten)" "$(printf '%s' "$answer" | shorten)"
}
expect_success() {
    case "$answer" in
        '{"code": 0,'* | '{"code":0,'*) ;;
        *) fail "$current: the answer is not a success" ;;
    esac
}

# The identifier of the listed USB key subject ("type":1).
token_subject() { grep -o '"subjectId":"[^"]*"[^{}]*"type":1}' | head -n1 | cut -d'"' -f4; }

step "ask the server for its platform, and check the seal it made, in the plug-in and on the server"
call GetPlatformType
[ "$answer" = 2 ] || fail "the server's platform type is not 2"
call CheckSealStatusV2 "@$work/seal.b64" "" 1
case "$answer" in *'"ret":0 '*) ;; *) fail "the seal does not verify in the plug-in" ;; esac
call CheckSealStatusV2 "@$work/seal.b64" "" 0
case "$answer" in *'"ret":0 '*) ;; *) fail "the server does not vouch for its seal" ;; esac

step "list the subjects: the token (named by the account that owns it) and the seal-server account"
call GetSubjectList 3
expect_success
token_id=$(printf '%s' "$answer" | token_subject)
[ -n "$token_id" ] || fail "the token is not listed"
account_id=$(printf '%s' "$answer" | grep -o '"subjectId":"[^"]*"[^{}]*"type":0}' | head -n1 | cut -d'"' -f4)
[ -n "$account_id" ] || fail "the seal-server account is not listed"

step "certificates and seals of the token"
call GetCertList "$token_id" 0
expect_success
enc_cert=$(printf '%s' "$answer" | member encryptCertB64)
call GetSealList "$token_id" 0
expect_success
# Seals read from a key name their subject by the key's serial number: list again to see it.
call GetSubjectList 3
expect_success
token_id=$(printf '%s' "$answer" | token_subject)

step "check the PIN of the token and the password of the account"
call VerifyPin "$token_id" "$pin"
case "$answer" in *'"ret":true'*) ;; *) fail "the PIN was refused" ;; esac
call VerifyPin "$account_id" "$password"
case "$answer" in *'"ret":true'*) ;; *) fail "the password was refused" ;; esac

document="$work/contract.txt"
printf 'Contract between Alice and Bob, signed on the demo token and on the seal server.\n' >"$document"
hash=$(openssl dgst -sm3 -binary "$document" | base64 -w0)

step "sign the document's SM3 hash with a version-4 signature on the token"
call SignData "$token_id" "$esid" "" "$hash" 3 1.2.156.10197.1.401 "demo"
expect_success
printf '%s' "$answer" | member signValue >"$work/token.sig"

step "sign it on the seal server with the account's seal"
call GetSealList "$account_id" 0
expect_success
account_seal=$(printf '%s' "$answer" | member esID)
call SignData "$account_id" "$account_seal" "" "$hash" 3 1.2.156.10197.1.401 "demo"
expect_success
printf '%s' "$answer" | member signValue >"$work/server.sig"

step "read both signatures back and verify them"
call ParseSignature "@$work/token.sig" true
case "$answer" in *'"verify":"1"'* | *'"verify":1'*) ;; *) fail "the token's signature does not verify" ;; esac
call ParseSignature "@$work/server.sig" true
case "$answer" in *'"verify":"1"'* | *'"verify":1'*) ;; *) fail "the server's signature does not verify" ;; esac
kseal verify "$work/token.sig" "$work/server.sig" --data "$document" | sed 's/^/  /'

step "a tampered document fails verification"
sed 's/Bob/Eve/' "$document" >"$work/tampered.txt"
if kseal verify "$work/token.sig" --data "$work/tampered.txt" >"$work/tampered.out"; then
    fail "the tampered document passed"
fi
grep -i 'hash' "$work/tampered.out" | sed 's/^/  /'

step "build a new version-4 seal on the token"
picture=iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGM4w8AAAAJoAM0l4pxuAAAAAElFTkSuQmCC
call BuildSeal "$token_id" "$pin" 1 "$picture" png 40 40 "Demo department seal" 365
expect_success

step "encrypt a file for the token's encryption certificate, and decrypt it on the token"
call EncryptFile "$document" "$work/contract.env" "" "$enc_cert" ""
[ "$answer" = 0 ] || fail "EncryptFile answered $answer"
call DecryptFile "$work/contract.env" "$work/contract.out" "$pin"
[ "$answer" = 0 ] || fail "DecryptFile answered $answer"
cmp -s "$document" "$work/contract.out" || fail "the decrypted file differs from the original"
echo "  the decrypted file equals the original ($(wc -c <"$document") bytes)"

eval "exec ${to_session}>&-"
to_session=""
wait "$session_pid" || fail "the session ended with an error: $(cat "$work/session.err")"
session_pid=""

# Whole documents: each kseal stamp loads the plug-in and signs as a Host does.
step "make a one-page OFD document"
kseal ofd-sample "$work/contract.ofd" --text "Contract between Alice and Bob" | sed 's/^/  /'

step "stamp it with the token's seal (the PIN read from standard input)"
printf '%s\n' "$pin" | kseal stamp "$work/contract.ofd" -o "$work/contract-1.ofd" --subject "$serial" \
    --seal "$esid" --page 1 --at 20,40 | sed 's/^/  /'

step "stamp it again with the seal-server account's seal: the first signature stays valid"
printf '%s\n' "$password" | kseal stamp "$work/contract-1.ofd" -o "$work/contract-2.ofd" --subject demo \
    --seal "$account_seal" --page 1 --at 90,40 | sed 's/^/  /'

step "verify every signature of the document"
kseal verify "$work/contract-2.ofd" | sed 's/^/  /'
kseal picture "$work/contract-2.ofd" -o "$work/pictures" | sed 's/^/  /'

step "a page changed after signing fails verification, the file named"
mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q ../contract-2.ofd && sed -i 's/Bob/Eve/' Doc_0/Pages/Page_0/Content.xml \
    && zip -q -r -X ../tampered.ofd .)
if kseal verify "$work/tampered.ofd" >"$work/tampered-doc.out"; then
    fail "the changed document passed"
fi
grep -E 'FAIL|failed' "$work/tampered-doc.out" | sed 's/^/  /'

echo
echo "demo finished: subjects listed, signed on the token and on the server, verified, seal built," \
    "file encrypted and decrypted, document stamped twice and verified"
