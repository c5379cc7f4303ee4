# What the lab's scripts share; sourced after they set $root and $build.

# lab_cert DIR NAME CN EXTENSION...: DIR/NAME.key and DIR/NAME.pem, a new
# 2048-bit RSA key and its certificate for CN from the lab CA
# ($build/lab/pki), valid 30 days, with the given v3 extension lines.
lab_cert() {
  local dir=$1 name=$2 cn=$3
  shift 3
  local pki=$build/lab/pki
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$cn" \
    -keyout "$dir/$name.key" -out "$dir/$name.csr" 2>/dev/null
  openssl x509 -req -in "$dir/$name.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
    -days 30 -out "$dir/$name.pem" -extfile <(printf '%s\n' "$@") 2>/dev/null
  rm -f "$dir/$name.csr"
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, asked every
# 50 ms; false when the time is up.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# wait_for_line SECONDS FILE TEXT: true once FILE holds TEXT.
wait_for_line() {
  wait_until "$1" grep -qF -- "$3" "$2"
}

pid_gone() { ! kill -0 "$1" 2>/dev/null; }

# stop_pid PID: SIGTERM, up to 5 s to end, then SIGKILL.
stop_pid() {
  kill "$1" 2>/dev/null || return 0
  wait_until 5 pid_gone "$1" || kill -9 "$1" 2>/dev/null || true
}

# lab_credential NAME: the built deployment's credential NAME (what the
# client sends), read through its own settings code.
lab_credential() {
  "$build/lab/corvex-lab-credential" "$build/dist/deploy.json" "$1"
}
