#!/bin/sh
# verify_unit.sh SYSTEMD-ANALYZE DIR: the unit in DIR, and an instance of it,
# read by systemd-analyze verify. It exits 0 on what it only warns of (an
# unknown key, a bad value, both ignored by systemd), so any word it says
# fails the test.
set -eu
cd "$2"
ln -sf kvrsig-serve@.service kvrsig-serve@plant.service
said=$("$1" verify --man=no kvrsig-serve@.service kvrsig-serve@plant.service 2>&1) || { echo "${said}"; exit 1; }
[ -z "${said}" ] || { echo "${said}"; exit 1; }
grep -q '^Type=notify$' kvrsig-serve@.service && grep -q '^DynamicUser=yes$' kvrsig-serve@.service
grep -q '^WatchdogSec=' kvrsig-serve@.service && grep -q '^StateDirectory=' kvrsig-serve@.service
echo "kvrsig-serve@.service: verified"
