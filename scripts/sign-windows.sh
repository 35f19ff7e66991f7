#!/usr/bin/env bash
# Signs the Windows launcher with the operator's code-signing certificate (Authenticode, with
# Debian's osslsigncode), so that Windows names the publisher instead of warning about an unknown
# program when a player downloads it:
#
#   scripts/sign-windows.sh --pkcs12 FILE [--password-file FILE] [--timestamp URL] IN [OUT]
#
#   --pkcs12 FILE          the certificate, its chain and its private key as a PKCS #12 file
#   --password-file FILE   a file whose first line is that file's password; without it the
#                          password is taken from the environment variable QB_SIGN_PASSWORD
#   --timestamp URL        an RFC 3161 time-stamp server: its countersignature keeps the
#                          signature valid after the certificate has expired
#   IN                     the executable to sign, for example build/windows-release/quellbrand.exe
#   OUT                    where the signed executable goes; IN itself when left out
#
# The password never appears on a command line, where every user of the machine could read it:
# osslsigncode reads it from the file, or from a pipe that the shell fills from the environment.
# The signed file is written beside OUT and renamed into place once it is complete, so OUT is
# either the whole signed file or what it was before. Sign before publishing: the release names
# the digest of the file as it is served, signature included.
set -euo pipefail

usage() {
  echo "usage: $0 --pkcs12 FILE [--password-file FILE] [--timestamp URL] IN [OUT]" >&2
  exit 2
}
fail() {
  echo "sign-windows: $*" >&2
  exit 1
}

pkcs12="" password_file="" timestamp="" files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --pkcs12) [ $# -ge 2 ] || usage; pkcs12=$2; shift 2 ;;
    --password-file) [ $# -ge 2 ] || usage; password_file=$2; shift 2 ;;
    --timestamp) [ $# -ge 2 ] || usage; timestamp=$2; shift 2 ;;
    --) shift; files+=("$@"); break ;;
    -*) echo "sign-windows: unknown option $1" >&2; usage ;;
    *) files+=("$1"); shift ;;
  esac
done
[ -n "$pkcs12" ] || usage
[ ${#files[@]} -ge 1 ] && [ ${#files[@]} -le 2 ] || usage
input=${files[0]}
output=${files[1]:-$input}

command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (Debian: apt-get install osslsigncode)"
[ -f "$pkcs12" ] || fail "no certificate file $pkcs12"
[ -f "$input" ] || fail "no executable $input"
if [ -n "$password_file" ]; then
  [ -f "$password_file" ] || fail "no password file $password_file"
elif [ -z "${QB_SIGN_PASSWORD+set}" ]; then
  fail "no password: give --password-file FILE or set QB_SIGN_PASSWORD"
fi

arguments=(sign -pkcs12 "$pkcs12" -h sha256 -n "Quellbrand Games")
[ -z "$timestamp" ] || arguments+=(-ts "$timestamp")

# A private folder beside OUT, on its file system, so that the rename is one step.
work=$(mktemp -d "$(dirname "$output")/.sign-XXXXXX")
trap 'rm -rf "$work"' EXIT
signed="$work/signed.exe"
status=0
if [ -n "$password_file" ]; then
  osslsigncode "${arguments[@]}" -readpass "$password_file" -in "$input" -out "$signed" \
    >"$work/log" 2>&1 || status=$?
else
  osslsigncode "${arguments[@]}" -readpass <(printf '%s' "$QB_SIGN_PASSWORD") \
    -in "$input" -out "$signed" >"$work/log" 2>&1 || status=$?
fi
if [ "$status" -ne 0 ] || [ ! -s "$signed" ]; then
  cat "$work/log" >&2
  fail "signing $input failed (osslsigncode status $status)"
fi
chmod --reference="$input" "$signed"
mv -f "$signed" "$output"
echo "signed $output"
