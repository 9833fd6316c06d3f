#!/usr/bin/env bash
# tests/sanitizers/ctest_reports.sh on a small ctest tree whose test starts a child built with
# AddressSanitizer and ignores how it ends: the child's report must fail the run. The tree is
# given by a relative name holding a blank, a comma and a colon.
# shellcheck source=testing.sh
. "$(dirname "$0")/testing.sh"

printf '#include <cstdlib>\nint main(int argc, char**)\n{\n    int* p = static_cast<int*>(std::malloc(4 * sizeof(int)));\n    const int v = p[argc == 1 ? 1 : 4];\n    std::free(p);\n    return v;\n}\n' \
    >"$work/child.cpp"
if ! g++ -fsanitize=address -g -o "$work/child" "$work/child.cpp" 2>"$work/compile"; then
    cat "$work/compile"
    exit 1
fi

tree="$work/a tree, with: odd characters"
# ctest starts each test in its own folder: the test's folder, not the tree's.
mkdir -p "$tree/tests"
echo 'subdirs("tests")' >"$tree/CTestTestfile.cmake"

for case in clean faulty; do
    arguments=$([ "$case" = faulty ] && echo " overflow")
    printf 'add_test(child "/bin/sh" "-c" "\\"%s\\"%s || true")\n' "$work/child" "$arguments" \
        >"$tree/tests/CTestTestfile.cmake"
    (cd "$work" && "$root/tests/sanitizers/ctest_reports.sh" "$(basename "$tree")" 1) \
        >"$work/out-$case" 2>&1
    status=$?
    if [ "$case" = clean ]; then
        check "clean: passes" [ "$status" -eq 0 ]
        check "clean: no report" bash -c "! ls '$tree/sanitizer-reports' | grep -q asan"
    else
        check "faulty: fails" [ "$status" -eq 1 ]
        check "faulty: says where the report is" grep -q "Sanitizer reports in $tree" "$work/out-$case"
        check "faulty: the report is there" bash -c "ls '$tree/sanitizer-reports' | grep -q '^asan\.'"
    fi
    check "$case: no report written anywhere else" \
        bash -c "[ -z \"\$(find '$tree/tests' -name 'asan.*')\" ]"
done
[ "$failures" -eq 0 ] || tail -n 20 "$work"/out-*
finish
