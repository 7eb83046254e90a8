# bash completion for tarvelo-report(1)

_tarvelo_report() {
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
    -o | --output)
        _filedir html
        return
        ;;
    -d | --destination | --title | -h | --help | --help-all | -v | --version)
        return
        ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--output= --destination= --title= --help --help-all --version' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir csv
} &&
    complete -F _tarvelo_report tarvelo-report

# ex: filetype=sh
