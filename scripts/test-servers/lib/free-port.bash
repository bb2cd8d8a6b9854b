# kiv_free_port: prints a TCP port on 127.0.0.1 that nothing listens on now. Tests of
# several people or agents may run at once on one machine, so fixed ports would collide.
kiv_free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}
