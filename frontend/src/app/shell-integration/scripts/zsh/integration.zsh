# zelto: shell integration for zsh. Reports the shell's capabilities once and every prompt to the
# window as OSC 733 messages, marks each prompt with a hidden line, and takes line-editor requests
# from a FIFO when one is given.

[[ -n $ZELTO_ZSH_INTEGRATION_LOADED ]] && return 0
typeset -g ZELTO_ZSH_INTEGRATION_LOADED=1

setopt prompt_subst
autoload -Uz add-zsh-hook is-at-least

typeset -g ZELTO_COUNT=0 ZELTO_LAST_CMD= ZELTO_CMD_SEEN=0

# Every control character but LF (which becomes backslash-n) is dropped: CAN or SUB would end the
# message early, ESC or BEL would end it outright.
typeset -g _ZELTO_C0=$'\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f'

# One escaping for every field value: backslashes doubled, then a backslash before ";", "|" and
# "=", LF written as backslash-n, the other control characters dropped.
_zelto_sanitize_cmd() {
  emulate -L zsh
  local s=$1
  s=${s//\\/\\\\}
  s=${s//;/\\;}
  s=${s//|/\\|}
  s=${s//=/\\=}
  s=${s//$'\n'/\\n}
  s=${s//[$_ZELTO_C0]/}
  typeset -g _ZELTO_ESCAPED=$s
}

# The fields of a message as "key=value;" with escaped values, into _ZELTO_FIELDS.
_zelto_fields() {
  emulate -L zsh
  typeset -g _ZELTO_FIELDS=
  while (( $# >= 2 )); do
    _zelto_sanitize_cmd "$2"
    _ZELTO_FIELDS+="$1=$_ZELTO_ESCAPED;"
    shift 2
  done
}

# Tells the window that the shell runs the line it read (also a line typed ahead of its prompt).
_zelto_preexec() {
  ZELTO_LAST_CMD=$1
  ZELTO_CMD_SEEN=1
  _zelto_fields token "$ZELTO_SESSION_TOKEN" command "$1"
  printf '\e]733;ZELTO:START;%s\e\\' "$_ZELTO_FIELDS"
}

_zelto_precmd() {
  local ec=$?
  emulate -L zsh
  ZELTO_COUNT=$((ZELTO_COUNT + 1))
  local command=
  (( ZELTO_CMD_SEEN )) && command=$ZELTO_LAST_CMD
  local exists=true
  (( ec == 127 || ec == 126 )) && exists=false
  _zelto_fields token "$ZELTO_SESSION_TOKEN" returnCode "$ec" user "$USER" machine "${HOST%%.*}" \
    directory "$PWD" id "$ZELTO_COUNT" command "$command" commandExists "$exists"
  printf '\e]733;ZELTO:PROMPT;%s\e\\' "$_ZELTO_FIELDS"
  ZELTO_LAST_CMD=
  ZELTO_CMD_SEEN=0
  # prompt frameworks rewrite them
  PROMPT=$ZELTO_PROMPT
  RPROMPT=
  return ec
}

typeset -g ZELTO_PROMPT=$'\n''%{'$'\e''[8m%}^^#${ZELTO_COUNT}%{'$'\e''[0m%}'$'\n'
PROMPT=$ZELTO_PROMPT
RPROMPT=

add-zsh-hook preexec _zelto_preexec
add-zsh-hook precmd _zelto_precmd
# after the hooks of prompt frameworks, so they cannot undo the prompt
precmd_functions=(${precmd_functions:#_zelto_precmd} _zelto_precmd)

# The line-editor channel: "action;cursor;autoExecute;text" lines on a FIFO, read by zle.
_zelto_le_handle() {
  emulate -L zsh
  local fd=${1:-$ZELTO_LE_FD} line=
  if ! IFS= read -r -u $fd line; then
    # a broken descriptor would make the editor spin
    zle -F $fd
    return 0
  fi
  [[ $line == *\;*\;*\;* ]] || return 0
  local action=${line%%;*} rest cursor text
  rest=${line#*;}
  cursor=${rest%%;*}
  rest=${rest#*;}
  text=${rest#*;}
  if [[ $action == replaceCurrentInput ]]; then
    local decoded
    printf -v decoded '%b' "$text"
    BUFFER=$decoded
    if [[ $cursor == <-> ]] && (( cursor <= $#BUFFER )); then
      CURSOR=$cursor
    else
      CURSOR=$#BUFFER
    fi
    zle -R
  fi
  return 0
}

_zelto_le_setup() {
  emulate -L zsh
  [[ -n $ZELTO_LINE_EDITOR_PIPE && -p $ZELTO_LINE_EDITOR_PIPE ]] || return 1
  is-at-least 5.2 || return 1
  zle -N _zelto_le_handle || return 1
  local fd
  # read-write: the read end never sees end-of-file and the open never blocks
  exec {fd}<>"$ZELTO_LINE_EDITOR_PIPE" 2>/dev/null || return 1
  if ! zle -F -w $fd _zelto_le_handle 2>/dev/null; then
    exec {fd}>&-
    return 1
  fi
  typeset -g ZELTO_LE_FD=$fd
  return 0
}

_zelto_emit_capabilities() {
  emulate -L zsh
  local paste=false actions= os
  is-at-least 5.1 && paste=true
  _zelto_le_setup && actions=replaceCurrentInput
  case "$(uname -s 2>/dev/null)" in
    Darwin*) os=macos ;;
    Linux*) os=linux ;;
    *) os=windows ;;
  esac
  _zelto_fields token "$ZELTO_SESSION_TOKEN" shell zsh os "$os" distro "${WSL_DISTRO_NAME:-}" \
    shellVersion "$ZSH_VERSION" nativeActions "$actions" bracketedPaste "$paste"
  printf '\e]733;ZELTO:CAPS;%s\e\\' "$_ZELTO_FIELDS"
}

_zelto_emit_capabilities
