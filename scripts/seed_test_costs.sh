#!/usr/bin/env bash
# Gives a fresh tree CTest's record of test times, so that its first run
# starts the long cases first instead of in the order they were registered:
# a case of 20 to 40 s started last holds one processor of two busy alone
# at the end. CTest keeps the record up to date from then on; a tree that
# has one keeps it.
#   bash scripts/seed_test_costs.sh TREE KIND
# KIND names the list in .ci/test_costs/ (host, armhf, aarch64, fuzz): the
# cases of a cold two-core run that took a second or more, with their times.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$1 kind=$2
record=$tree/Testing/Temporary/CTestCostData.txt
[ -e "$record" ] && exit 0
mkdir -p "$(dirname "$record")"
cp ".ci/test_costs/$kind.txt" "$record"
