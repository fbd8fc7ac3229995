# A completion that knows only the archive group.
_pendrel_cli() {
    COMPREPLY=($(compgen -W "archive" -- "$2"))
}
complete -F _pendrel_cli pendrel-cli
