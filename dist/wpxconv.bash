# bash completion for wpxconv

_wpxconv() {
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=""
    [ "$COMP_CWORD" -gt 0 ] && previous=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    case "$previous" in
        -m | --mode)
            mapfile -t COMPREPLY < <(compgen -W "wpx bgcode gcode" -- "$current")
            return 0
            ;;
        -e | --extract-screenshot)
            mapfile -t COMPREPLY < <(compgen -f -- "$current")
            return 0
            ;;
    esac

    case "$current" in
        --mode=*)
            mapfile -t COMPREPLY < <(compgen -P "--mode=" -W "wpx bgcode gcode" -- "${current#--mode=}")
            return 0
            ;;
        -*)
            mapfile -t COMPREPLY < <(compgen -W "-m --mode -c --compress -e --extract-screenshot -h --help" \
                -- "$current")
            return 0
            ;;
    esac
    mapfile -t COMPREPLY < <(compgen -f -- "$current")
}

complete -o filenames -o bashdefault -F _wpxconv wpxconv
