# bash completion for @PROG@
#
# To use it in this shell:
#   source <(@PROG@ completion bash)
# It uses the bash-completion package when that is loaded, and does without.

# Without the bash-completion package: sets the caller's cur, words and
# cword to the words up to the cursor, with "--flag=value" and "a:b" kept
# together. Readline splits words at each character of COMP_WORDBREAKS, so
# "--api http://h:80" arrives in COMP_WORDS as "http", ":", "//h", ":", "80";
# pieces that touch in COMP_LINE across a ":" or "=" are joined again. Bytes,
# not characters, as COMP_POINT counts them. Fails if the words and the line
# disagree.
__@FUNC@_words() {
    local LC_ALL=C
    local line=${COMP_LINE:0:COMP_POINT} word space i
    words=()
    for (( i = 0; i <= COMP_CWORD; i++ )); do
        space=${line%%[![:space:]]*}
        line=${line#"$space"}
        if (( i == COMP_CWORD )); then
            word=$line  # up to the cursor
        else
            word=${COMP_WORDS[i]}
            [[ $line == "$word"* ]] || return 1
            line=${line#"$word"}
        fi
        if (( i > 0 )) && [[ -z $space && ($word == [=:]* || ${words[-1]} == *[=:]) ]]; then
            words[-1]+=$word
        else
            words+=("$word")
        fi
    done
    cword=$(( ${#words[@]} - 1 ))
    cur=${words[cword]}
}

_@FUNC@() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        # Keep "--flag=value" and "a:b" together as one word.
        _get_comp_words_by_ref -n =: cur words cword
    elif ! __@FUNC@_words; then
        cur=${COMP_WORDS[COMP_CWORD]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local -a answer
    mapfile -t answer < <(@PROG@ @REQUEST@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null)
    (( ${#answer[@]} > 0 )) || return 0
    local last=${answer[${#answer[@]}-1]}
    [[ $last == :* ]] || return 0
    local directive=${last#:}
    unset 'answer[${#answer[@]}-1]'
    (( directive & 1 )) && return 0
    (( directive & 2 )) && compopt -o nospace 2>/dev/null

    # Readline replaces only the text after the last '=' or ':' at which it
    # breaks words; what stands before it is dropped from the candidates.
    local breaks='' prefix=''
    [[ $COMP_WORDBREAKS == *=* ]] && breaks+='='
    [[ $COMP_WORDBREAKS == *:* ]] && breaks+=':'
    if [[ -n $breaks && $cur == *["$breaks"]* ]]; then
        prefix=${cur%"${cur##*["$breaks"]}"}
    fi

    local -a values=()
    local line value width=0
    for line in "${answer[@]}"; do
        value=${line%%$'\t'*}
        value=${value#"$prefix"}
        # Inserted as typed: a candidate with characters the shell would
        # split or expand is quoted.
        if [[ $value == *[[:space:]\'\"\\\$\`\(\)\<\>\&\;\|\*\?\[\]\{\}\~\#\!]* ]]; then
            printf -v value '%q' "$value"
        fi
        values+=("$value")
        (( ${#value} > width )) && width=${#value}
    done

    if (( ${#values[@]} == 0 )); then
        if (( (directive & 4) == 0 )); then
            cur=${cur#"$prefix"}
            if declare -F _filedir >/dev/null 2>&1; then
                _filedir
            else
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
        fi
        return 0
    fi

    # Several candidates: list each with its description. Bash then shows
    # the list and inserts only what all of them begin with.
    if (( ${#values[@]} > 1 )); then
        local i pad
        for i in "${!answer[@]}"; do
            line=${answer[i]}
            [[ $line == *$'\t'* ]] || continue
            printf -v pad '%*s' $(( width - ${#values[i]} )) ''
            values[i]="${values[i]}$pad  (${line#*$'\t'})"
        done
    fi
    COMPREPLY=("${values[@]}")
}

complete -F _@FUNC@ @PROG@
