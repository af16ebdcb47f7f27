# The README's two commands, exactly as written there (its first two sh
# blocks): the release build showing the example point, then every test with
# g++ (the dev workflow).
set -euo pipefail
mapfile -t commands < <(awk '/^```sh$/ { block = 1; next } /^```$/ { block = 0 } block' README.md | head -2)
[ ${#commands[@]} -eq 2 ] || { echo "README.md: expected two commands in its first sh blocks"; exit 1; }

mkdir -p build
echo "::: README command 1: ${commands[0]}"
bash -c "${commands[0]}" 2>&1 | tee build/readme-command-1.log
grep -q '50\.01221' build/readme-command-1.log && grep -q '3071' build/readme-command-1.log \
  || { echo "README command 1 did not show 50.01221 and 3071"; exit 1; }
# A clean release build prints no compiler warning.
if grep -E 'warning:' build/readme-command-1.log; then
  echo "README command 1: the release build printed the warnings above"; exit 1
fi

echo "::: README command 2: ${commands[1]}"
rm -rf build/dev  # a fresh configure, as on a new clone
bash -c "${commands[1]}" 2>&1 | tee build/readme-command-2.log
grep -q '^100% tests passed' build/readme-command-2.log \
  || { echo "README command 2 did not pass every test"; exit 1; }
# The tool's tests, the Python binding's, the installed tree's.
for test in 'Cli\.' 'python\.' 'install\.prefix'; do
  grep -Eq "Test +#[0-9]+: ${test}" build/readme-command-2.log || { echo "README command 2 ran no ${test} test"; exit 1; }
done
