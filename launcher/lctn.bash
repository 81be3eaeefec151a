# bash completion for lctn: its commands, each command's options, the
# installed keyboard layouts after --layout and folders after volume.
# Installed as share/bash-completion/completions/lctn, or sourced.

# The layouts xkeyboard-config lists, and layout+variant for each variant.
_lctn_layouts() {
  local rules=${XKB_CONFIG_ROOT:-/usr/share/X11/xkb}/rules/evdev.lst
  [[ -r $rules ]] || return 0
  awk '
    /^! / { section = $2; next }
    section == "layout" && NF { print $1 }
    section == "variant" && NF { sub(":", "", $2); print $2 "+" $1 }
  ' "$rules"
}

_lctn() {
  local current=${COMP_WORDS[COMP_CWORD]}
  local previous=${COMP_WORDS[COMP_CWORD - 1]}
  local commands='keys volume apps version help'
  local command='' word i

  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == --layout ]] && { ((i++)); continue; }
    [[ $word == -* ]] && continue
    command=$word
    break
  done

  if [[ $previous == --layout ]]; then
    COMPREPLY=($(compgen -W "$(_lctn_layouts)" -- "$current"))
    return 0
  fi

  local options
  case $command in
    '') options='--help -h --version' ;;
    keys) options='--layout --json --help' ;;
    volume | apps | version) options='--json --help' ;;
    help) options='' ;;
    *) return 0 ;;
  esac

  if [[ -z $command && $current != -* ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$current"))
  elif [[ $current == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$current"))
  elif [[ $command == volume ]]; then
    COMPREPLY=($(compgen -d -- "$current"))
  elif [[ $command == help && $i -eq $((COMP_CWORD - 1)) ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$current"))
  fi
  return 0
}

complete -o filenames -F _lctn lctn
