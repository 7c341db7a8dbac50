# Shell helpers of the end-to-end scripts (sourced, not run).

# make_hex N PATH: a valid CRLF Intel HEX file with N data records of 16 bytes.
make_hex() {
  python3 - "$1" "$2" <<'PY'
import sys
n, path = int(sys.argv[1]), sys.argv[2]
out = []
def rec(b):
    out.append(':' + bytes(b).hex().upper() + '%02X' % (-sum(b) & 0xFF) + '\r\n')
rec([2, 0, 0, 4, 0, 0])
for i in range(n):
    a = i * 16
    rec([16, (a >> 8) & 0xFF, a & 0xFF, 0] + [(a * 7 + j * 13) & 0xFF for j in range(16)])
out.append(':00000001FF\r\n')
open(path, 'w', newline='').write(''.join(out))
PY
}

# wait_for FILE PATTERN SECONDS: until a line of FILE matches; 1 on timeout.
wait_for() {
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}
