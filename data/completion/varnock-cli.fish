# fish completion for varnock-cli

set -l topics scan rename undo stamp shred crypt keygen upload profiles
set -l commands $topics help
set -l profile_commands list show add edit delete migrate

# The profile names of the store the command line names, or of the default one.
function __varnock_cli_profiles
    set -l words (commandline -opc)
    set -l store
    for i in (seq 2 (count $words))
        switch $words[$i]
            case --store
                set store --store $words[(math $i + 1)]
            case '--store=*'
                set store --store (string replace -- --store= '' $words[$i])
        end
    end
    $words[1] $store profiles list 2>/dev/null
end

# True when the profiles subcommand is one of those given.
function __varnock_cli_profiles_using
    __fish_seen_subcommand_from profiles; and __fish_seen_subcommand_from $argv
end

complete -c varnock-cli -f

# Global options, before or after the command.
complete -c varnock-cli -l store -r -F -d 'Profile file to use instead of the default one'
complete -c varnock-cli -s h -l help -d 'Print the help and exit'
complete -c varnock-cli -l version -d 'Print the name and version and exit'
complete -c varnock-cli -s q -l quiet -d 'Print nothing but errors'
complete -c varnock-cli -s v -l verbose -d 'Print a line for each file acted on'

complete -c varnock-cli -n "not __fish_seen_subcommand_from $commands" -a scan -d 'List the files of a folder that match the mask'
complete -c varnock-cli -n "not __fish_seen_subcommand_from $commands" -a rename -d 'Rename the files of a folder that match the mask'
complete -c varnock-cli -n "not __fish_seen_subcommand_from $commands" -a undo -d 'Rename back the files of the last rename run'
complete -c varnock-cli -n "not __fish_seen_subcommand_from $commands" -a stamp -d 'Set the times of files to a local date and time'
complete -c varnock-cli -n "not __fish_seen_subcommand_from $commands" -a shred -d 'Overwrite files, then delete them'
complete -c varnock-cli -n "not __fish_seen_subcommand_from $commands" -a crypt -d 'Encrypt files to FILE.!!! or FILE.age, decrypt *.!!! or *.age'
complete -c varnock-cli -n "not __fish_seen_subcommand_from $commands" -a keygen -d 'Make an age identity'
complete -c varnock-cli -n "not __fish_seen_subcommand_from $commands" -a upload -d 'Store files on the FTP server of a profile'
complete -c varnock-cli -n "not __fish_seen_subcommand_from $commands" -a profiles -d 'List, show, add, edit or delete profiles, or move their passwords into the keyring'
complete -c varnock-cli -n "not __fish_seen_subcommand_from $commands" -a help -d 'Print the help of a command'
complete -c varnock-cli -n "__fish_seen_subcommand_from help; and not __fish_seen_subcommand_from $topics" -a "$topics"

# scan and rename: a start folder.
complete -c varnock-cli -n '__fish_seen_subcommand_from scan rename' -a '(__fish_complete_directories)'
complete -c varnock-cli -n '__fish_seen_subcommand_from scan rename' -l mask -x -d 'One mask or several separated by ";"'
complete -c varnock-cli -n '__fish_seen_subcommand_from scan' -l recursive -d 'Also scan every sub-folder'
complete -c varnock-cli -n '__fish_seen_subcommand_from scan' -s 0 -l null -d 'End each path with a NUL byte'
complete -c varnock-cli -n '__fish_seen_subcommand_from rename' -l recursive -d 'Include sub-folders'
complete -c varnock-cli -n '__fish_seen_subcommand_from rename' -l method -x -a 'ext prefix suffix' -d 'How to rename'
complete -c varnock-cli -n '__fish_seen_subcommand_from rename' -l text -x -d 'New extension, prefix or suffix'
complete -c varnock-cli -n '__fish_seen_subcommand_from rename' -l dry-run -d 'Print what would be renamed and change nothing'
complete -c varnock-cli -n '__fish_seen_subcommand_from rename' -l no-undo -d 'Rename without a journal'
complete -c varnock-cli -n '__fish_seen_subcommand_from undo' -l dry-run -d 'Print what would be renamed back and change nothing'

# stamp, shred, crypt and upload: files.
complete -c varnock-cli -n '__fish_seen_subcommand_from stamp shred crypt upload' -F
complete -c varnock-cli -n '__fish_seen_subcommand_from stamp' -l date -x -d 'YYYY-MM-DD'
complete -c varnock-cli -n '__fish_seen_subcommand_from stamp' -l time -x -d 'H:MM:SS, local time'
complete -c varnock-cli -n '__fish_seen_subcommand_from stamp' -l scope -x -a 'creation creation-write creation-write-access' -d 'Which times to set'
complete -c varnock-cli -n '__fish_seen_subcommand_from shred' -l passes -x -d 'Times to overwrite (1 to 100)'
complete -c varnock-cli -n '__fish_seen_subcommand_from shred' -s y -l yes -d 'Do not ask before shredding'
complete -c varnock-cli -n '__fish_seen_subcommand_from crypt' -l algorithm -x -a 'blowfish des rc6 twofish' -d Cipher
complete -c varnock-cli -n '__fish_seen_subcommand_from crypt' -l password-file -r -F -d 'Read the password from the first line of this file'
complete -c varnock-cli -n '__fish_seen_subcommand_from crypt' -l format -x -a 'bang age' -d 'File format'
complete -c varnock-cli -n '__fish_seen_subcommand_from crypt' -s r -l recipient -x -d 'age: encrypt to this public key'
complete -c varnock-cli -n '__fish_seen_subcommand_from crypt' -s R -l recipients-file -r -F -d 'age: encrypt to the public keys of this file'
complete -c varnock-cli -n '__fish_seen_subcommand_from crypt' -s i -l identity -r -F -d 'age: decrypt with the identities of this file'
complete -c varnock-cli -n '__fish_seen_subcommand_from crypt' -s a -l armor -d 'age: write ASCII text'
complete -c varnock-cli -n '__fish_seen_subcommand_from crypt' -l work-factor -x -d "age: log2 of scrypt's N"
complete -c varnock-cli -n '__fish_seen_subcommand_from crypt' -l keep -d 'Keep the source of each encrypted file'
complete -c varnock-cli -n '__fish_seen_subcommand_from stamp shred crypt' -l files-from -r -F -d 'Also the files named in this list (- for standard input)'
complete -c varnock-cli -n '__fish_seen_subcommand_from stamp shred crypt' -s 0 -l null -d 'The names of the list end with a NUL byte'
complete -c varnock-cli -n '__fish_seen_subcommand_from keygen' -s o -l output -r -F -d 'Write it to this new file'

# upload
complete -c varnock-cli -n '__fish_seen_subcommand_from upload' -l profile -x -a '(__varnock_cli_profiles)' -d 'Name of the stored profile'
complete -c varnock-cli -n '__fish_seen_subcommand_from upload' -l remote-dir -x -d 'Remote folder'
complete -c varnock-cli -n '__fish_seen_subcommand_from upload' -l list -r -F -d 'Upload list file'
complete -c varnock-cli -n '__fish_seen_subcommand_from upload' -l timeout -x -d 'Seconds without progress before the job ends'

# profiles
complete -c varnock-cli -n "__fish_seen_subcommand_from profiles; and not __fish_seen_subcommand_from $profile_commands" -a list -d 'One profile name a line'
complete -c varnock-cli -n "__fish_seen_subcommand_from profiles; and not __fish_seen_subcommand_from $profile_commands" -a show -d "A profile's values (never its password)"
complete -c varnock-cli -n "__fish_seen_subcommand_from profiles; and not __fish_seen_subcommand_from $profile_commands" -a add -d 'Add a profile (or replace one of that name)'
complete -c varnock-cli -n "__fish_seen_subcommand_from profiles; and not __fish_seen_subcommand_from $profile_commands" -a edit -d 'Change the given values of a profile'
complete -c varnock-cli -n "__fish_seen_subcommand_from profiles; and not __fish_seen_subcommand_from $profile_commands" -a delete -d 'Delete a profile'
complete -c varnock-cli -n "__fish_seen_subcommand_from profiles; and not __fish_seen_subcommand_from $profile_commands" -a migrate -d 'Move every scrambled password into the desktop keyring'
complete -c varnock-cli -n '__varnock_cli_profiles_using show edit delete' -a '(__varnock_cli_profiles)' -d Profile
complete -c varnock-cli -n '__varnock_cli_profiles_using add edit' -l server -x -a '(__fish_print_hostnames)' -d 'Server name or address'
complete -c varnock-cli -n '__varnock_cli_profiles_using add edit' -l port -x -d 'TCP port'
complete -c varnock-cli -n '__varnock_cli_profiles_using add edit' -l user -x -d 'User name'
complete -c varnock-cli -n '__varnock_cli_profiles_using add' -l password-file -r -F -d 'File whose first line is the password'
complete -c varnock-cli -n '__varnock_cli_profiles_using edit' -l name -x -d 'New profile name'
complete -c varnock-cli -n '__varnock_cli_profiles_using add edit' -l mode -x -a 'active passive' -d 'Transfer mode'
complete -c varnock-cli -n '__varnock_cli_profiles_using add edit' -l security -x -a 'plain tls' -d 'Plain FTP or explicit TLS'
complete -c varnock-cli -n '__varnock_cli_profiles_using add edit' -l certificate -x -d 'SHA-256 fingerprint of the one certificate to accept'
complete -c varnock-cli -n '__varnock_cli_profiles_using add edit' -l protocol -x -a 'ftp sftp' -d 'ftp, or sftp for an SSH server'
complete -c varnock-cli -n '__varnock_cli_profiles_using add edit' -l host-key -x -d 'SHA256 fingerprint of the SSH host key to accept'
complete -c varnock-cli -n '__varnock_cli_profiles_using add edit' -l identity-file -r -F -d 'SSH private key to log in with'
complete -c varnock-cli -n '__varnock_cli_profiles_using add' -l keyring -d 'Keep the password in the desktop keyring'
complete -c varnock-cli -n '__varnock_cli_profiles_using edit' -l keyring -d 'Move the password into the desktop keyring'
