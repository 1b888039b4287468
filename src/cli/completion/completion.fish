# fish completion for @PROG@
#
# To use it in this shell: @PROG@ completion fish | source

function __@FUNC@_complete
    set -l words (commandline -opc)
    set -e words[1]
    set -l current (commandline -ct)
    set -l answer (@PROG@ @REQUEST@ $words "$current" 2>/dev/null)
    or return
    string match -q -- ':*' "$answer[-1]"; or return
    set -l directive (string sub -s 2 -- $answer[-1])
    set -e answer[-1]
    test (math "bitand($directive, 1)") -eq 0; or return
    if set -q answer[1]
        printf '%s\n' $answer
    else if test (math "bitand($directive, 4)") -eq 0
        # Paths, keeping a leading "--flag=" in front of them.
        set -l prefix (string match -r -- '^-[^=]*=' "$current")
        set -l path (string replace -r -- '^-[^=]*=' '' "$current")
        for p in (__fish_complete_path "$path")
            printf '%s%s\n' "$prefix" $p
        end
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@FUNC@_complete)'
