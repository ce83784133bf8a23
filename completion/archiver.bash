# bash completion for archiver-pc98 and archiver-int13.
# The first word holds the command letter and options (its "-" may be left out); a letter
# that takes an argument (b, C, f, N) takes the next word not yet taken, in the order of the
# letters. Behind the option words come the files: disk names for -c and -r, the archive's
# member names for -t, -x and -k when the archive is a file.

_archiver_members() {
    local program=$1 archive=$2
    [[ -f $archive ]] || return
    "$program" -tf "$archive" 2>/dev/null
}

_archiver() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local word letters letter i pending=() command= archive= options_done=
    COMPREPLY=()
    # Which word the cursor is on: an option word, an option's argument or a file.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((${#pending[@]} > 0)); then
            [[ ${pending[0]} == f && -z $archive ]] && archive=$word
            pending=("${pending[@]:1}")
            continue
        fi
        if [[ -n $options_done ]] || { ((i > 1)) && [[ $word != -?* ]]; }; then
            options_done=1
            continue
        fi
        letters=${word#-}
        for ((k = 0; k < ${#letters}; k++)); do
            letter=${letters:k:1}
            case $letter in
            b | C | f | N) pending+=("$letter") ;;
            c | k | r | t | x) command=$letter ;;
            esac
        done
    done

    if ((${#pending[@]} > 0)); then
        case ${pending[0]} in
        C) COMPREPLY=($(compgen -d -- "$cur")) ;;
        f | N) COMPREPLY=($(compgen -f -- "$cur")) ;;
        esac
        return
    fi
    if [[ -z $options_done ]] && { ((COMP_CWORD == 1)) || [[ $cur == -* ]]; }; then
        # An option word: one more letter behind what is typed, a command letter first.
        local base=${cur:--} with= choices="c k r t x"
        [[ -n $command || ${base#-} == *[ckrtx]* ]] && choices="a b C f g l M N O v V y" &&
            with=$base
        for letter in $choices; do
            [[ ${base#-} == *"$letter"* ]] || with+=" $base$letter"
        done
        COMPREPLY=($(compgen -W "$with" -- "$cur"))
        return
    fi
    case $command in
    t | x | k)
        local IFS=$'\n'
        COMPREPLY=($(compgen -W "$(_archiver_members "$1" "${archive:-${TAPE:-}}")" -- "$cur"))
        [[ ${#COMPREPLY[@]} -gt 0 ]] || COMPREPLY=($(compgen -f -- "$cur"))
        ;;
    *) COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
}

complete -o filenames -F _archiver archiver-pc98 archiver-int13
