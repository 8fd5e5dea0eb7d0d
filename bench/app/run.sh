#!/usr/bin/env bash
# Times the two import runs of the command line against the bulk loaders of the database
# engines, on the same data lines, and prints median wall times, peak memory and the
# ratios with their targets:
#   SQLite:     by SQL statements <= 1.5x the sqlite3 shell's .import, through the table
#               <= 1.2x;
#   PostgreSQL: by SQL statements <= 4x psql's \copy (text format), through the table
#               <= 2.5x;
#   peak memory of either run <= 64 MB at every size (and so not growing with the file).
#
#   bench/app/run.sh [LINES...]     (default: 200000 1000000)
#
# Environment:
#   ENGINES    "sqlite pg" (default), or one of them
#   REPEAT     runs of each load (default 3); the table shows the median time and the
#              largest peak memory, so that one run slowed by other work does not decide
#   TANKLOAD   the program to time (default: $BUILD_DIR/app/tankload, BUILD_DIR=build);
#              any build that takes --create-database, --from-text, --through-table and
#              --database will do, so earlier builds can be timed the same way
#
# PostgreSQL runs on a cluster of the bench's own, made in a temporary directory on a free
# port, durable as a real server (fsync and synchronous_commit on), stopped and removed at
# exit. The reference tables have the data columns of the file with the types of
# "FromExcel"; on PostgreSQL also its identity key, whose index every load maintains. Every
# load goes into a fresh table. Nothing is installed: scripts/packages.txt has what the
# bench needs (sqlite3, postgresql, postgresql-client, python3, time).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
exe=${TANKLOAD:-$here/${BUILD_DIR:-build}/app/tankload}
repeat=${REPEAT:-3}
engines=${ENGINES:-sqlite pg}
sizes=("$@")
((${#sizes[@]})) || sizes=(200000 1000000)

fail() {
  echo "run.sh: $*" >&2
  exit 1
}
[[ "$repeat" =~ ^[1-9][0-9]*$ ]] || fail "REPEAT must be a whole number from 1"
for n in "${sizes[@]}"; do [[ "$n" =~ ^[1-9][0-9]*$ ]] || fail "LINES must be whole numbers: $n"; done
[ -x "$exe" ] || fail "build $exe first (scripts/bootstrap), or set TANKLOAD"
[ -x /usr/bin/time ] || fail "/usr/bin/time is missing (package time)"
use_sqlite=false
use_pg=false
for e in $engines; do
  case $e in
    sqlite) use_sqlite=true ;;
    pg) use_pg=true ;;
    *) fail "ENGINES takes sqlite and pg, not $e" ;;
  esac
done
$use_sqlite || $use_pg || fail "ENGINES names no engine"
if $use_sqlite; then command -v sqlite3 >/dev/null || fail "the sqlite3 shell is missing"; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tankload-bench-XXXXXX")
pg_bin=
pg_dir=
as_pg=()
cleanup() {
  if [ -n "$pg_dir" ] && [ -f "$pg_dir/data/postmaster.pid" ]; then
    "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  [ -z "$pg_dir" ] || rm -rf "$pg_dir"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- PostgreSQL: a private, durable cluster ---------------------------------------------
pg_port=
# pg USER DATABASE ARGS...: psql over TCP, as the runs connect.
pg() {
  local user=$1 database=$2
  shift 2
  "$pg_bin/psql" -X -q -h 127.0.0.1 -p "$pg_port" -U "$user" -d "$database" -v ON_ERROR_STOP=1 "$@"
}
start_pg() {
  pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$pg_bin" ] || fail "no PostgreSQL server installed (package postgresql)"
  pg_dir=$(mktemp -d "${TMPDIR:-/tmp}/tankload-bench-pg-XXXXXX")
  if [ "$(id -u)" -eq 0 ]; then
    # The server refuses to run as root: the cluster belongs to the postgres user.
    as_pg=(runuser -u postgres --)
    chown postgres "$pg_dir"
  fi
  pg_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "${as_pg[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -U postgres --auth=trust -E UTF8 \
    --locale=C.UTF-8 >"$pg_dir/initdb.log" 2>&1 || {
    cat "$pg_dir/initdb.log" >&2
    fail "initdb failed"
  }
  "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 60 \
    -o "-p $pg_port -k $pg_dir -c listen_addresses=127.0.0.1 -c fsync=on -c synchronous_commit=on" \
    start >/dev/null || {
    cat "$pg_dir/server.log" >&2
    fail "the PostgreSQL server did not start"
  }
  pg postgres postgres -c "CREATE ROLE bench LOGIN PASSWORD 'bench'" >/dev/null
}
fresh_pg() {
  pg postgres postgres -c "SET client_min_messages = warning" -c "DROP DATABASE IF EXISTS bench" \
    -c "CREATE DATABASE bench OWNER bench" >/dev/null
}
pg_conn() { echo "Provider=PostgreSQL;Data Source=127.0.0.1:$pg_port/bench;User ID=bench;Password=bench"; }

# --- measuring ----------------------------------------------------------------------------
# measure ENGINE LINES NAME COMMAND...: runs the command once and appends
# "ENGINE LINES NAME seconds kilobytes" to $work/results.
measure() {
  local engine=$1 lines=$2 name=$3
  shift 3
  local tag="$engine-$lines-$name"
  /usr/bin/time -f "%e %M" -o "$work/$tag.time" "$@" >"$work/$tag.out" 2>"$work/$tag.err" || {
    echo "run.sh: $tag failed:" >&2
    cat "$work/$tag.err" >&2
    exit 1
  }
  echo "$engine $lines $name $(tail -n 1 "$work/$tag.time")" >>"$work/results"
}

data_columns="Designation %s, ColumnB %s, Frame %s, Board %s, Deck %s, Volume %s, Fperm %s,
  Volume_Netto %s, SpecificWeight %s, FactorExpansion %s, AccountDeadStock %s, DeadSstock %s,
  AccountSstock %s, Xpvm %s, Ypvm %s, Zpvm %s, Mx %s, Mz %s, ColumnS %s, dmh %s, dM %s"
# column_list TEXT REAL: the data columns with the engine's two type names.
column_list() {
  local t=$1 r=$2
  # shellcheck disable=SC2059
  printf "$data_columns" "$t" "$t" "$t" "$t" "$t" "$r" "$r" "$r" "$r" "$r" "$r" "$r" "$r" "$r" \
    "$r" "$r" "$r" "$r" "$t" "$r" "$r"
}

bench_sqlite() {
  local lines=$1 db=$work/sqlite.db ref=$work/ref.db
  local conn="Provider=SQLite;Data Source=$db"
  fresh() {
    rm -f "$db" "$db"-journal "$db"-wal "$db"-shm
    "$exe" --create-database --database "$conn" >/dev/null
  }
  for ((round = 1; round <= repeat; round++)); do
    # The three loads take turns, so that a slow spell of the machine touches them alike.
    rm -f "$ref"
    sqlite3 "$ref" "CREATE TABLE Svod ($(column_list TEXT REAL))"
    measure sqlite "$lines" import sqlite3 "$ref" ".mode tabs" ".import $work/data.tsv Svod"
    fresh
    measure sqlite "$lines" sql "$exe" --from-text "$work/svod.txt" --database "$conn"
    fresh
    measure sqlite "$lines" table "$exe" --from-text "$work/svod.txt" --through-table --database "$conn"
  done
  echo "sqlite $lines rows import $(sqlite3 "$ref" 'SELECT COUNT(*) FROM Svod')" >>"$work/counts"
  for name in sql table; do
    echo "sqlite $lines rows $name $(sed -n 's/^Добавлено записей: //p' "$work/sqlite-$lines-$name.out")" >>"$work/counts"
  done
}

bench_pg() {
  local lines=$1 conn copied=
  conn=$(pg_conn)
  for ((round = 1; round <= repeat; round++)); do
    fresh_pg
    pg bench bench -c "CREATE TABLE svod (ID integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
      $(column_list text 'double precision'))"
    measure pg "$lines" copy "$pg_bin/psql" -X -q -h 127.0.0.1 -p "$pg_port" -U bench -d bench \
      -v ON_ERROR_STOP=1 \
      -c "\\copy svod ($(column_list '' '' | tr -d '\n')) FROM '$work/data.tsv'"
    copied=$(pg bench bench -At -c 'SELECT COUNT(*) FROM svod')
    fresh_pg
    "$exe" --create-database --database "$conn" >/dev/null
    measure pg "$lines" sql "$exe" --from-text "$work/svod.txt" --database "$conn"
    fresh_pg
    "$exe" --create-database --database "$conn" >/dev/null
    measure pg "$lines" table "$exe" --from-text "$work/svod.txt" --through-table --database "$conn"
  done
  echo "pg $lines rows copy $copied" >>"$work/counts"
  for name in sql table; do
    echo "pg $lines rows $name $(sed -n 's/^Добавлено записей: //p' "$work/pg-$lines-$name.out")" >>"$work/counts"
  done
}

$use_pg && start_pg
: >"$work/results"
: >"$work/counts"
for lines in "${sizes[@]}"; do
  python3 "$here/bench/app/gen_summary.py" "$lines" "$work/svod.txt" "$work/data.tsv" 2>"$work/gen.log"
  echo "file: $lines lines, $(tail -n 1 "$work/gen.log" | sed 's/.*, //'), $(du -m "$work/svod.txt" | cut -f1) MB" >>"$work/files"
  $use_sqlite && bench_sqlite "$lines"
  $use_pg && bench_pg "$lines"
done

python3 - "$work/results" "$work/files" "$work/counts" "$repeat" <<'PY'
import statistics
import sys

runs = {}
for line in open(sys.argv[1]):
    engine, lines, name, seconds, kb = line.split()
    runs.setdefault((engine, int(lines), name), []).append((float(seconds), int(kb)))
# Median time and largest peak memory of each load.
rows = {k: (statistics.median(s for s, _ in r), max(kb for _, kb in r)) for k, r in runs.items()}
files = open(sys.argv[2]).read().splitlines()
counts = [l.split() for l in open(sys.argv[3]).read().splitlines()]
sizes = sorted({k[1] for k in rows})
engines = [e for e in ("sqlite", "pg") if any(k[0] == e for k in rows)]
refs = {"sqlite": ("import", "sqlite3 .import"), "pg": ("copy", "psql \\copy")}
targets = {"sqlite": (1.5, 1.2), "pg": (4.0, 2.5)}
names = {"sqlite": "SQLite", "pg": "PostgreSQL (fsync, synchronous_commit on)"}
memory_limit_mb = 64
missed = 0
print(f"median of {sys.argv[4]} runs each; peak memory is the largest of them")
for f in files:
    print(f)
for engine in engines:
    ref, ref_label = refs[engine]
    for lines in sizes:
        if (engine, lines, ref) not in rows:
            continue
        print()
        print(f"{names[engine]}, {lines} lines")
        print(f"  {'run':<26}{'seconds':>9}{'peak MB':>10}{'x ' + ref_label:>18}{'rows':>10}")
        base = rows[(engine, lines, ref)][0] or 0.01
        added = {c[3]: c[4] if len(c) > 4 else "?" for c in counts if c[0] == engine and int(c[1]) == lines}
        for name, label in ((ref, ref_label), ("sql", "by SQL statements"), ("table", "through the table")):
            s, kb = rows[(engine, lines, name)]
            print(f"  {label:<26}{s:>9.2f}{kb / 1024:>10.1f}{s / base:>18.2f}{added.get(name, ''):>10}")
        sql_target, table_target = targets[engine]
        checks = [
            (f"by SQL statements <= {sql_target}x {ref_label}", rows[(engine, lines, "sql")][0] <= sql_target * base),
            (f"through the table <= {table_target}x {ref_label}", rows[(engine, lines, "table")][0] <= table_target * base),
            (f"peak memory <= {memory_limit_mb} MB",
             max(rows[(engine, lines, "sql")][1], rows[(engine, lines, "table")][1]) / 1024 <= memory_limit_mb),
        ]
        for text, ok in checks:
            missed += not ok
            print(f"    {'met   ' if ok else 'MISSED'} {text}")
    if len(sizes) > 1:
        small, large = sizes[0], sizes[-1]
        for name in ("sql", "table"):
            if (engine, small, name) in rows and (engine, large, name) in rows:
                grow = (rows[(engine, large, name)][1] - rows[(engine, small, name)][1]) / 1024
                print(f"  {name} run peak memory from {small} to {large} lines: {grow:+.1f} MB")
print()
print(f"targets missed: {missed}")
PY
