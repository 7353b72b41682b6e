#!/usr/bin/env bash
# Times Debian's fapolicyd beside rt_verdict_bench on the same opens by the
# same kind of child. Never run by the build or scripts/test; as root:
#   tools/bench/peers/fapolicyd_opens.sh BENCH [BENCH ARGS...]
# BENCH is build/release/tests/bench/rt_verdict_bench. Installs fapolicyd
# when missing (its service is not started), then, in a private mount
# namespace whose only watched file system is a tmpfs made for the run, runs
# fapolicyd in the foreground, permissive, with one allow-all rule, an empty
# file trust and a database of its own, and the bench with --peer-dir on
# that tmpfs. Every other mount of the namespace is a private copy, so no
# process outside it waits for fapolicyd.
set -euo pipefail
bench=$(realpath "$1")
shift
if [ "$(id -u)" != 0 ]; then
  echo "fapolicyd_opens.sh: run as root" >&2
  exit 1
fi
if ! command -v fapolicyd > /dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends fapolicyd
fi
scratch=$(mktemp -d /tmp/kx_fapolicyd_XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/etc/rules.d" "$scratch/etc/trust.d" "$scratch/db" "$scratch/run" "$scratch/opens"
cat > "$scratch/etc/fapolicyd.conf" <<'CONF'
permissive = 1
nice_val = 0
q_size = 1024
uid = root
gid = root
do_stat_report = 0
detailed_report = 0
db_max_size = 100
subj_cache_size = 1549
obj_cache_size = 8191
watch_fs = tmpfs
trust = file
integrity = none
syslog_format = rule,dec,perm,auid,pid,exe,:,path,ftype
rpm_sha256_only = 0
allow_filesystem_mark = 0
CONF
echo "allow perm=any all : all" > "$scratch/etc/rules.d/10-allow-all.rules"
echo "allow perm=any all : all" > "$scratch/etc/compiled.rules"
echo "allow perm=any all : all" > "$scratch/etc/fapolicyd.rules"
: > "$scratch/etc/fapolicyd.trust"
: > "$scratch/etc/fapolicyd-filter.conf"
chown -R fapolicyd:fapolicyd "$scratch/db" "$scratch/run" 2> /dev/null || true
chmod 755 "$scratch"
export KX_SCRATCH="$scratch" KX_BENCH="$bench"
unshare --mount --propagation private bash -s -- "$@" <<'NS'
set -euo pipefail
s="$KX_SCRATCH"
# fapolicyd watches every tmpfs of the namespace: the other ones are private
# copies only the bench's processes reach, and the bench's own directories
# lie in /tmp, which must not be a tmpfs for the figures to be fair.
if [ "$(findmnt -n -o FSTYPE -T /tmp)" = tmpfs ]; then
  echo "fapolicyd_opens.sh: /tmp is a tmpfs, fapolicyd would watch the bench's own roads" >&2
  exit 1
fi
mount -t tmpfs -o size=512m kx_rt_peer "$s/opens"
mount --bind "$s/etc" /etc/fapolicyd
mkdir -p /var/lib/fapolicyd /run/fapolicyd
mount --bind "$s/db" /var/lib/fapolicyd
mount -t tmpfs -o size=8m kx_rt_peer_run /run/fapolicyd
chown fapolicyd:fapolicyd /run/fapolicyd 2> /dev/null || true
fapolicyd --permissive --debug-deny > "$s/fapolicyd.log" 2>&1 &
peer=$!
for _ in $(seq 100); do
  grep -q "Starting to listen for events" "$s/fapolicyd.log" 2> /dev/null && break
  kill -0 "$peer" 2> /dev/null || { cat "$s/fapolicyd.log" >&2; exit 1; }
  sleep 0.1
done
echo "fapolicyd $(dpkg-query -W -f='${Version}' fapolicyd), pid $peer"
status=0
"$KX_BENCH" --peer-dir "$s/opens" "$@" || status=$?
kill "$peer" 2> /dev/null || true
wait "$peer" 2> /dev/null || true
tail -5 "$s/fapolicyd.log"
exit $status
NS
