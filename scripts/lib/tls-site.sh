# A local HTTPS update folder for the scripts (demo, bench, the Windows
# stage): a certificate authority of their own, a server certificate for
# 127.0.0.1, and nginx serving a folder on a loopback port; sourced.
#
#   make_authority DIR NAME       DIR/authority.pem and .key, kept when present:
#                                 the authority is built into a build of the
#                                 tool, and a new one would rebuild it
#   issue_server_certificate AUTHORITY_DIR OUT_DIR
#                                 OUT_DIR/server.pem and .key for 127.0.0.1
#   start_nginx DIR ROOT PORT CA [SERVER_LINES] [HTTP_LINES]
#                                 serves ROOT at https://127.0.0.1:PORT/ with
#                                 DIR/server.pem and .key (issued first), its
#                                 files and logs in DIR; returns once ROOT's
#                                 00-updates/twupdate.info is served under CA.
#                                 Sets NGINX_PID.
#   stop_nginx                    stops it, if it runs
NGINX_PID=""

make_authority() {
  local dir=$1 name=$2
  if [ -s "$dir/authority.pem" ] && [ -s "$dir/authority.key" ]; then
    return 0
  fi
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$dir/authority.key" -out "$dir/authority.pem" -days 3650 -subj "/CN=$name" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

issue_server_certificate() {
  local authority=$1 out=$2
  mkdir -p "$out"
  cat >"$out/server.ext" <<EOF
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1
EOF
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$out/server.key" -out "$out/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
  openssl x509 -req -in "$out/server.csr" -CA "$authority/authority.pem" -CAkey "$authority/authority.key" \
    -set_serial "$(date +%s%N)" -days 30 -extfile "$out/server.ext" -out "$out/server.pem" 2>/dev/null
}

start_nginx() {
  local dir=$1 root=$2 port=$3 ca=$4 server_lines=${5:-} http_lines=${6:-access_log $1/access.log;}
  mkdir -p "$dir/temp"
  cat >"$dir/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 64; }
http {
  default_type application/octet-stream;
  $http_lines
  client_body_temp_path $dir/temp/client_body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $dir/server.pem;
    ssl_certificate_key $dir/server.key;
    root $root;
    $server_lines
  }
}
EOF
  local nginx=/usr/sbin/nginx
  [ -x "$nginx" ] || nginx=nginx
  "$nginx" -p "$dir/" -c "$dir/nginx.conf" -e "$dir/error.log" &
  NGINX_PID=$!
  local _
  for _ in $(seq 1 100); do
    if curl -sf --cacert "$ca" -o /dev/null "https://127.0.0.1:$port/00-updates/twupdate.info"; then
      return 0
    fi
    if ! kill -0 "$NGINX_PID" 2>/dev/null; then
      NGINX_PID=""
      echo "nginx did not start (is port $port taken?): $(tail -n 3 "$dir/error.log")" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "nginx on port $port does not serve 00-updates/twupdate.info" >&2
  return 1
}

stop_nginx() {
  if [ -n "$NGINX_PID" ]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=""
  fi
}
