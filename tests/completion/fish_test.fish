# fish_test.fish COMPLETION_DIR CASES: loads COMPLETION_DIR/kesp.fish in
# fish and asks `complete -C` for each line of CASES what Tab offers there.
set -l completion $argv[1]/kesp.fish
set -l cases $argv[2]
source $completion; or exit 1
set -l failed 0
for entry in (string match -rv '^(#|$)' <$cases)
    set -l parts (string split '|' -- $entry)
    set -l line $parts[1]
    set -l expected $parts[2]
    set -l offered (complete -C "$line" | sort | string join ' ')
    if test "$offered" = "$expected"
        echo "ok: '$line' offers '$offered'"
    else
        echo "FAILED: '$line' offers '$offered', not '$expected'"
        set failed 1
    end
end
exit $failed
