#!/usr/bin/env bash
# Measures the CPU time an idle daemon uses: starts it on a fresh $ZEV_HOME with an
# empty drop directory, lets it run SECONDS (default 60) and reads its user and
# system time from /proc. Usage: bench/idle-cpu.sh [zevdist|zevsa] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-zevdist}"
seconds="${2:-60}"
bin="$PWD/build/bin"
[ -x "$bin/$program" ] || { echo "build first: cmake --build build" >&2; exit 1; }

export ZEV_HOME="$(mktemp -d /tmp/zev-idle-XXXXXX)"
trap 'rm -rf "$ZEV_HOME"' EXIT
global='HKLM\SOFTWARE\ZU-Dudazida\Global'
"$bin/zevreg" add "$global" /v ActConfigVersion /t REG_DWORD /d 1 /f >/dev/null
mkdir -p "$ZEV_HOME/drives/c/inetpub/mailroot/drop"
# The attendant starts only with its key and the communication service's required values.
"$bin/zevreg" add 'HKLM\SOFTWARE\ZU-Dudazida\ZEVsa' /v CheckLogs /t REG_DWORD /d 1 /f >/dev/null
for name in smsPort1 smsPort2 ProviderId PagerPort1 PagerPort2 smsUCP60 SendFrom; do
  "$bin/zevreg" add 'HKLM\SOFTWARE\ZU-Dudazida\ZEVSvc' /v "$name" /t REG_DWORD /d 0 /f >/dev/null
done

"$bin/$program" & pid=$!
sleep 2  # start-up is not idle time
read -r u0 s0 < <(awk '{print $14, $15}' "/proc/$pid/stat")
sleep "$seconds"
read -r u1 s1 < <(awk '{print $14, $15}' "/proc/$pid/stat")
kill -TERM "$pid"; wait "$pid" || true
ticks=$(getconf CLK_TCK)
awk -v u=$((u1 - u0)) -v s=$((s1 - s0)) -v t="$ticks" -v n="$seconds" -v p="$program" \
  'BEGIN { cpu = (u + s) / t; printf "%s idle for %ds: %.2fs CPU (user %.2f, system %.2f), %.3f%% of one core\n", p, n, cpu, u / t, s / t, 100 * cpu / n }'
