#compdef @PROG@
# zsh completion for @PROG@
#
# To use it in this shell, after compinit: source <(@PROG@ completion zsh)

_@FUNC@() {
    local -a args answer described
    local out line value directive
    # The words before the cursor, unquoted, without the program name.
    args=("${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}")
    out=$(@PROG@ @REQUEST@ "${args[@]}" 2>/dev/null) || return 1
    answer=("${(@f)out}")
    [[ ${answer[-1]} == :* ]] || return 1
    directive=${answer[-1]#:}
    answer=("${(@)answer[1,-2]}")
    (( directive & 1 )) && return 1

    for line in "${answer[@]}"; do
        [[ -n $line ]] || continue
        value=${line%%$'\t'*}
        value=${value//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            described+=("$value:${line#*$'\t'}")
        else
            described+=("$value")
        fi
    done

    if (( ${#described} )); then
        if (( directive & 2 )); then
            _describe -t values '@PROG@' described -S ''
        else
            _describe -t values '@PROG@' described
        fi
    elif (( (directive & 4) == 0 )); then
        [[ $PREFIX == -*=* ]] && compset -P '*='
        _files
    else
        return 1
    fi
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    _@FUNC@ "$@"
else
    compdef _@FUNC@ @PROG@
fi
