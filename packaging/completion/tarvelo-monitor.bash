# bash completion for tarvelo-monitor(1)

_tarvelo_monitor() {
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
    -l | --log | -r | --record | -c | --config)
        _filedir
        return
        ;;
    -L | --log-dir)
        _filedir -d
        return
        ;;
    -d | --delay | -t | --timeout | -m | --metrics | -h | --help | -V | --version)
        return
        ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--delay= --timeout= --log= --log-dir= --append
            --record= --metrics= --quiet --diagnose --config= --ipv4 --ipv6 --help --version' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _known_hosts_real -- "$cur"
} &&
    complete -F _tarvelo_monitor tarvelo-monitor

# ex: filetype=sh
