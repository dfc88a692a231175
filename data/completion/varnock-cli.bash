# bash completion for varnock-cli                              -*- shell-script -*-

# The profile names of the store the command line names, or of the default one.
_varnock_cli_profiles()
{
    local i store=()
    for ((i = 1; i < ${#words[@]} - 1; i++)); do
        case ${words[i]} in
            --store) store=(--store "${words[i + 1]}") ;;
            --store=*) store=(--store "${words[i]#--store=}") ;;
        esac
    done
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "$("${words[0]}" "${store[@]}" profiles list 2>/dev/null)" \
        -- "$cur"))
}

_varnock_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    # The command, the profiles subcommand (or the command help is asked about), and how many
    # plain arguments follow them.
    local i command="" subcommand="" arguments=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --store | --mask | --method | --text | --date | --time | --scope | --passes | \
                --algorithm | --password-file | --profile | --remote-dir | --list | \
                --timeout | --server | --port | --user | --name | --format | -r | --recipient | \
                -R | --recipients-file | -i | --identity | --work-factor | -o | --output | \
                --files-from)
                ((i++))
                ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=${words[i]}
                elif [[ $command == @(profiles|help) && -z $subcommand ]]; then
                    subcommand=${words[i]}
                else
                    ((arguments++))
                fi
                ;;
        esac
    done

    case $prev in
        --store | --password-file | --list | -R | --recipients-file | -i | --identity | -o | --output | \
            --files-from)
            _filedir
            return
            ;;
        --method)
            COMPREPLY=($(compgen -W 'ext prefix suffix' -- "$cur"))
            return
            ;;
        --mode)
            COMPREPLY=($(compgen -W 'active passive' -- "$cur"))
            return
            ;;
        --security)
            COMPREPLY=($(compgen -W 'plain tls' -- "$cur"))
            return
            ;;
        --protocol)
            COMPREPLY=($(compgen -W 'ftp sftp' -- "$cur"))
            return
            ;;
        --certificate | --host-key)
            return
            ;;
        --identity-file)
            _filedir
            return
            ;;
        --scope)
            COMPREPLY=($(compgen -W 'creation creation-write creation-write-access' -- "$cur"))
            return
            ;;
        --algorithm)
            COMPREPLY=($(compgen -W 'blowfish des rc6 twofish' -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W 'bang age' -- "$cur"))
            return
            ;;
        -r | --recipient | --work-factor)
            return
            ;;
        --profile)
            _varnock_cli_profiles
            return
            ;;
        --mask | --text | --date | --time | --passes | --remote-dir | --timeout | --server | \
            --port | --user | --name)
            return
            ;;
    esac
    $split && return

    local options="--store --help --version --quiet --verbose"
    case $command in
        scan) options+=" --mask --recursive --null" ;;
        rename) options+=" --method --text --mask --recursive --dry-run --no-undo" ;;
        undo) options+=" --dry-run" ;;
        stamp) options+=" --date --time --scope --files-from --null" ;;
        shred) options+=" --passes --yes --files-from --null" ;;
        crypt) options+=" --files-from --null --algorithm --format --password-file --recipient --recipients-file --identity --armor --work-factor --keep" ;;
        keygen) options+=" --output" ;;
        upload) options+=" --profile --remote-dir --list --timeout" ;;
        profiles)
            case $subcommand in
                add) options+=" --server --port --user --password-file --mode --security --certificate --protocol --host-key --identity-file --keyring" ;;
                edit) options+=" --name --server --port --user --mode --security --certificate --protocol --host-key --identity-file --keyring" ;;
            esac
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    case $command in
        "")
            COMPREPLY=($(compgen -W 'scan rename undo stamp shred crypt keygen upload profiles help' -- "$cur"))
            ;;
        help)
            if [[ -z $subcommand ]]; then
                COMPREPLY=($(compgen -W 'scan rename undo stamp shred crypt keygen upload profiles' -- "$cur"))
            elif [[ $subcommand == profiles ]] && ((arguments == 0)); then
                COMPREPLY=($(compgen -W 'list show add edit delete migrate' -- "$cur"))
            fi
            ;;
        scan | rename)
            ((arguments == 0)) && _filedir -d
            ;;
        stamp | shred | crypt | upload)
            _filedir
            ;;
        profiles)
            if [[ -z $subcommand ]]; then
                COMPREPLY=($(compgen -W 'list show add edit delete migrate' -- "$cur"))
            elif [[ $subcommand == @(show|edit|delete) ]] && ((arguments == 0)); then
                _varnock_cli_profiles
            fi
            ;;
    esac
} &&
    complete -F _varnock_cli varnock-cli

# ex: filetype=sh
