# zelto: shell integration for bash. Reports the shell's capabilities once and every prompt to the
# window as OSC 733 messages, marks each prompt with a hidden line, and takes line-editor requests.

[[ -n $ZELTO_BASH_INTEGRATION_LOADED ]] && return 0
export ZELTO_BASH_INTEGRATION_LOADED=1

ZELTO_COUNT=0
ZELTO_LAST_CMD=
ZELTO_CMD_SEEN=0
ZELTO_AT_PROMPT=0
ZELTO_HISTORY_NEXT=

# Every control character but LF (which becomes backslash-n) is dropped: CAN or SUB would end the
# message early, ESC or BEL would end it outright.
_ZELTO_C0=$'\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f'

# One escaping for every field value: backslashes doubled, then a backslash before ";", "|" and
# "=", LF written as backslash-n, the other control characters dropped. The result is left in
# _ZELTO_ESCAPED (no subshell at every prompt).
_zelto_sanitize_cmd() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//;/\\;}
  s=${s//|/\\|}
  s=${s//=/\\=}
  s=${s//$'\n'/\\n}
  s=${s//[$_ZELTO_C0]/}
  _ZELTO_ESCAPED=$s
}

# The fields of a message as "key=value;" with escaped values, into _ZELTO_FIELDS.
_zelto_fields() {
  _ZELTO_FIELDS=
  while (( $# >= 2 )); do
    _zelto_sanitize_cmd "$2"
    _ZELTO_FIELDS+="$1=$_ZELTO_ESCAPED;"
    shift 2
  done
}

_zelto_restore_ec() {
  return "$1"
}

# Tells the window that the shell runs the line it read (also a line typed ahead of its prompt).
_zelto_started() {
  _zelto_fields token "$ZELTO_SESSION_TOKEN" command "$ZELTO_LAST_CMD"
  printf '\e]733;ZELTO:START;%s\e\\' "$_ZELTO_FIELDS"
}

# Runs before every simple command; all but the first run after a prompt stop at the first test.
_zelto_preexec() {
  [[ $ZELTO_AT_PROMPT == 1 ]] || return 0
  # a prompt expansion, a completion function or a key-binding handler: not the user's line
  if [[ $BASH_SUBSHELL != 0 || -n ${COMP_LINE+x} || -n ${READLINE_LINE+x} ]]; then
    return 0
  fi
  ZELTO_AT_PROMPT=0
  local entry number text
  entry=$(HISTTIMEFORMAT= builtin history 1)
  entry=${entry#"${entry%%[![:blank:]]*}"}
  number=${entry%%[[:blank:]*]*}
  text=${entry#"$number"}
  text=${text#[[:blank:]*]}
  text=${text#[[:blank:]]}
  if [[ $BASH_COMMAND == _zelto_precmd ]]; then
    # nothing ran at top level: an empty line, Ctrl-C, or a line that is one subshell
    if [[ -n $number && $number == "$ZELTO_HISTORY_NEXT" ]]; then
      ZELTO_LAST_CMD=$text
    else
      return 0
    fi
  elif [[ $number == "$ZELTO_HISTORY_NEXT" ]]; then
    ZELTO_LAST_CMD=$text
  elif [[ -n $text && $text == "$BASH_COMMAND"* ]]; then
    # a repeat the history left out
    ZELTO_LAST_CMD=$text
  else
    # the line was not recorded: never report the previous one
    ZELTO_LAST_CMD=$BASH_COMMAND
  fi
  ZELTO_CMD_SEEN=1
  _zelto_started
  return 0
}

# For a preexec framework the user's files loaded.
_zelto_preexec_bp() {
  ZELTO_LAST_CMD=$1
  ZELTO_CMD_SEEN=1
  _zelto_started
}

_zelto_precmd() {
  local status=$?
  ZELTO_COUNT=$((ZELTO_COUNT + 1))
  local machine=${HOSTNAME%%.*}
  local user=${USER:-$USERNAME}
  [[ -n $user ]] || user=$(whoami 2>/dev/null)
  local command=
  [[ $ZELTO_CMD_SEEN == 1 ]] && command=$ZELTO_LAST_CMD
  local exists=true
  if [[ $status == 127 || $status == 126 ]]; then exists=false; fi
  _zelto_fields token "$ZELTO_SESSION_TOKEN" returnCode "$status" user "$user" machine "$machine" \
    directory "$PWD" id "$ZELTO_COUNT" command "$command" commandExists "$exists"
  printf '\e]733;ZELTO:PROMPT;%s\e\\' "$_ZELTO_FIELDS"
  ZELTO_CMD_SEEN=0
  ZELTO_LAST_CMD=
  return "$status"
}

# Prompt tools rewrite PS1 every cycle; this runs last and puts the marker prompt back.
_zelto_reassert_ps1() {
  PS1=$ZELTO_PS1
  ZELTO_HISTORY_NEXT=$HISTCMD
  ZELTO_AT_PROMPT=1
  [[ -z $_ZELTO_DEBUG_TRAP ]] || trap "$_ZELTO_DEBUG_TRAP" DEBUG
}

if [[ "$(declare -p preexec_functions 2>/dev/null)" == "declare -a"* ]]; then
  preexec_functions+=(_zelto_preexec_bp)
else
  # bash hides the DEBUG trap inside a sourced file, so the bootstrap reads it before sourcing this.
  _zelto_debug_trap=${_ZELTO_USER_DEBUG_TRAP-$(trap -p DEBUG)}
  if [[ -n $_zelto_debug_trap ]]; then
    eval "_zelto_debug_parts=($_zelto_debug_trap)"
    _zelto_user_debug=${_zelto_debug_parts[2]}
  else
    _zelto_user_debug=
  fi
  if [[ -n $_zelto_user_debug ]]; then
    # the user's trap still sees the status of the user's last command
    trap '_zelto_saved_ec=$?; _zelto_preexec; _zelto_restore_ec "$_zelto_saved_ec"; '"$_zelto_user_debug" DEBUG
  else
    # The test stays in the trap itself: a function call before every simple command of a long
    # loop costs as much again as the trap. Once the line's first command has been seen the trap
    # takes itself off, and the prompt puts it back, so that a long loop runs without it.
    _ZELTO_DEBUG_TRAP='[[ $ZELTO_AT_PROMPT != 1 ]] || { _zelto_preexec; [[ $ZELTO_AT_PROMPT == 1 ]] || trap - DEBUG; }'
    trap "$_ZELTO_DEBUG_TRAP" DEBUG
  fi
  unset _zelto_debug_trap _zelto_debug_parts _zelto_user_debug _ZELTO_USER_DEBUG_TRAP
fi

if [[ "$(declare -p PROMPT_COMMAND 2>/dev/null)" == "declare -a"* ]]; then
  PROMPT_COMMAND=(_zelto_precmd "${PROMPT_COMMAND[@]}" _zelto_reassert_ps1)
elif [[ -n $PROMPT_COMMAND ]]; then
  PROMPT_COMMAND="_zelto_precmd;$PROMPT_COMMAND;_zelto_reassert_ps1"
else
  PROMPT_COMMAND="_zelto_precmd;_zelto_reassert_ps1"
fi

ZELTO_PS1='\n\[\e[8m\]^^#${ZELTO_COUNT}\[\e[0m\]\n'
PS1=$ZELTO_PS1

# The line-editor channel: the host writes "action;cursor;autoExecute;text" into the file and sends
# the key sequence ESC [5005~, which runs this in readline.
_zelto_le_apply() {
  local file=$ZELTO_LINE_EDITOR_FILE line=
  [[ -n $file && -r $file ]] || return 0
  IFS= read -r line <"$file"
  [[ -n $line ]] || return 0
  # a stray trigger must not replay the request
  : >"$file"
  local action=${line%%;*} rest cursor text
  [[ $line == *\;*\;*\;* ]] || return 0
  rest=${line#*;}
  cursor=${rest%%;*}
  rest=${rest#*;}
  text=${rest#*;}
  if [[ $action == replaceCurrentInput ]]; then
    local decoded
    printf -v decoded '%b' "$text"
    READLINE_LINE=$decoded
    if [[ $cursor =~ ^[0-9]+$ ]] && (( 10#$cursor <= ${#decoded} )); then
      READLINE_POINT=$((10#$cursor))
    else
      READLINE_POINT=${#decoded}
    fi
  fi
  return 0
}

_zelto_le_setup() {
  [[ -n $ZELTO_LINE_EDITOR_FILE ]] || return 1
  (( BASH_VERSINFO[0] >= 4 )) || return 1
  bind -m emacs -x '"\e[5005~": _zelto_le_apply' 2>/dev/null || return 1
  bind -m vi-insert -x '"\e[5005~": _zelto_le_apply' 2>/dev/null
  bind -m vi-command -x '"\e[5005~": _zelto_le_apply' 2>/dev/null
  return 0
}

_zelto_emit_capabilities() {
  local version="${BASH_VERSINFO[0]}.${BASH_VERSINFO[1]}" degraded= paste=false actions= os distro
  (( BASH_VERSINFO[0] >= 4 )) || degraded=bash-version
  [[ "$(bind -v 2>/dev/null)" == *"set enable-bracketed-paste on"* ]] && paste=true
  _zelto_le_setup && actions=replaceCurrentInput
  case "$(uname -s 2>/dev/null)" in
    Linux*) os=linux ;;
    Darwin*) os=macos ;;
    *) os=windows ;;
  esac
  distro=${WSL_DISTRO_NAME:-}
  _zelto_fields token "$ZELTO_SESSION_TOKEN" shell bash os "$os" distro "$distro" shellVersion "$version" \
    nativeActions "$actions" bracketedPaste "$paste" degraded "$degraded"
  printf '\e]733;ZELTO:CAPS;%s\e\\' "$_ZELTO_FIELDS"
}

_zelto_emit_capabilities
