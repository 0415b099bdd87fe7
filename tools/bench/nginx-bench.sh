#!/usr/bin/env bash
# The download benchmark against a real HTTP server: starts nginx on
# 127.0.0.1 (a free port, a configuration of its own in a temporary folder)
# serving a file of random bytes, 1 GiB unless BENCH_SIZE_MIB says otherwise,
# and runs brivantel-download-bench --url against it, which fetches it with
# curl and with the client's downloader and prints both side by side.
# Arguments go to the benchmark (e.g. --rounds 3). nginx is stopped and the
# folder removed when the script ends. Run as root on Debian 12: it installs
# nginx and curl if they are missing, and builds the benchmark.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)

# Only the benchmark needs these, not the build or the tests.
pkgs=(nginx curl)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

bash "$top/scripts/build" brivantel-download-bench
build="${BRIVANTEL_BUILD_DIR:-$top/build}"
bench="$build/tools/bench/brivantel-download-bench"

size_mib="${BENCH_SIZE_MIB:-1024}"
case "$size_mib" in
  ''|*[!0-9]*|0) echo "BENCH_SIZE_MIB must be a whole number of MiB above 0, not \"$size_mib\"." >&2; exit 2 ;;
esac
size=$((size_mib * 1024 * 1024))

work=$(mktemp -d "${TMPDIR:-/tmp}/brivantel-nginx-XXXXXX")
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# nginx's workers run as an unprivileged user when started as root: the
# served folder must be readable by all (the file is random bytes, nothing
# of anyone's).
chmod 755 "$work"
mkdir "$work/www" "$work/temp"
echo "Writing a $size_mib MiB file of random bytes to serve..."
head -c "$size" /dev/urandom >"$work/www/bench.bin"
chmod 644 "$work/www/bench.bin"

write_config() {
  cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  server {
    listen 127.0.0.1:$1;
    root $work/www;
  }
}
EOF
}

# A port that is free now: try a few at random until nginx keeps one.
url=""
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  write_config "$port"
  "$nginx_bin" -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 50); do
    if curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$port/bench.bin"; then
      url="http://127.0.0.1:$port/bench.bin"
      break
    fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$url" ] && break
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
done
if [ -z "$url" ]; then
  echo "nginx did not start:" >&2
  cat "$work/error.log" >&2 || true
  exit 1
fi
echo "nginx $("$nginx_bin" -v 2>&1 | sed 's|.*/||') serves $url"

status=0
"$bench" --url "$url" --size "$size" --dir "$work" "$@" || status=$?
exit "$status"
