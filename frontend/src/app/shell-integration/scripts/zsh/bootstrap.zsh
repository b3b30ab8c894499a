# zelto: zsh start-up for a terminal with shell integration, read as .zshrc from the integration
# folder. It replays the user's own files, then loads the integration, and finally hands ZDOTDIR
# back to the user's folder.

if [[ -n $ZELTO_SESSION_ID && $ZELTO_ZSH_BOOTSTRAPPED == "$ZELTO_SESSION_ID" ]]; then
  return 0
fi
export ZELTO_ZSH_BOOTSTRAPPED=${ZELTO_SESSION_ID:-1}

_zelto_log() {
  [[ -n $ZELTO_LOG_DIR && -n $ZELTO_SESSION_ID ]] || return 0
  local format='%D{%Y-%m-%d %H:%M:%S}'
  { print -r -- "[${(%)format}] $1" >>"$ZELTO_LOG_DIR/shell-bootstrap-$ZELTO_SESSION_ID.log"; } 2>/dev/null
  return 0
}

# The entries of PATH that the login PATH lacks come first, then the login PATH itself.
_zelto_merge_login_path() {
  [[ -n $ZELTO_LOGIN_PATH ]] || return 0
  _zelto_log "Merging ZELTO_LOGIN_PATH baseline"
  local -a current login kept
  current=("${(@s.:.)PATH}")
  login=("${(@s.:.)ZELTO_LOGIN_PATH}")
  local entry
  for entry in "${current[@]}"; do
    [[ -n $entry ]] || continue
    (( ${login[(Ie)$entry]} || ${kept[(Ie)$entry]} )) && continue
    kept+=("$entry")
  done
  if (( ${#kept} )); then
    PATH="${(j.:.)kept}:$ZELTO_LOGIN_PATH"
  else
    PATH=$ZELTO_LOGIN_PATH
  fi
  return 0
}

_zelto_log "Zsh bootstrap started"
_zelto_merge_login_path

# Each of the user's files is sourced with ZDOTDIR set to the user's folder, and the folder the file
# leaves in ZDOTDIR is kept. At top level, not in a function: the user's typeset must stay global.

ZELTO_USER_ZDOTDIR=${ZELTO_USER_ZDOTDIR:-$HOME}
if [[ ! -o login && $ZELTO_ALLOW_USER_RC == 1 && -f $ZELTO_USER_ZDOTDIR/.zprofile ]]; then
  _zelto_log "Loading user .zprofile (non-login shell)"
  ZELTO_WRAPPER_ZDOTDIR=$ZDOTDIR
  ZDOTDIR=$ZELTO_USER_ZDOTDIR
  builtin source "$ZDOTDIR/.zprofile"
  ZELTO_USER_ZDOTDIR=${ZDOTDIR:-$HOME}
  ZDOTDIR=$ZELTO_WRAPPER_ZDOTDIR
  unset ZELTO_WRAPPER_ZDOTDIR
fi
if [[ $ZELTO_ALLOW_USER_RC == 1 && -f $ZELTO_USER_ZDOTDIR/.zshrc ]]; then
  _zelto_log "Loading user .zshrc"
  ZELTO_WRAPPER_ZDOTDIR=$ZDOTDIR
  ZDOTDIR=$ZELTO_USER_ZDOTDIR
  builtin source "$ZDOTDIR/.zshrc"
  ZELTO_USER_ZDOTDIR=${ZDOTDIR:-$HOME}
  ZDOTDIR=$ZELTO_WRAPPER_ZDOTDIR
  unset ZELTO_WRAPPER_ZDOTDIR
fi

# After the user's files, so that the starter stays reachable whatever they did to PATH.
if [[ -n $ZELTO_PATH_PREFIX ]]; then
  _zelto_log "Applying PATH prefix: $ZELTO_PATH_PREFIX"
  PATH="$ZELTO_PATH_PREFIX:$PATH"
fi

if [[ -n $ZELTO_CLI_PATH ]] && ! whence zelto >/dev/null 2>&1; then
  _zelto_log "Installing zelto function for $ZELTO_CLI_PATH"
  eval "zelto() { ${(q)ZELTO_CLI_PATH} \"\$@\"; }"
fi

if [[ -n $ZELTO_INTEGRATION_ROOT ]]; then
  if [[ -f $ZELTO_INTEGRATION_ROOT/zsh/integration.zsh ]]; then
    _zelto_log "Loading integration script"
    builtin source "$ZELTO_INTEGRATION_ROOT/zsh/integration.zsh"
  else
    _zelto_log "WARNING: Integration script not found: $ZELTO_INTEGRATION_ROOT/zsh/integration.zsh"
  fi
fi

if [[ $ZELTO_ALLOW_USER_RC == 1 ]]; then
  # From here on zsh and its children read the user's own files (a login shell's .zlogin too).
  if [[ -n $ZELTO_USER_ZDOTDIR && $ZELTO_USER_ZDOTDIR != "$HOME" ]]; then
    export ZDOTDIR=$ZELTO_USER_ZDOTDIR
  else
    unset ZDOTDIR
  fi
  if [[ -n $HISTFILE && -n $ZELTO_INTEGRATION_ROOT && $HISTFILE == "$ZELTO_INTEGRATION_ROOT"/* ]]; then
    HISTFILE=${ZDOTDIR:-$HOME}/${HISTFILE:t}
  fi
  if [[ ! -o login && -f ${ZDOTDIR:-$HOME}/.zlogin ]]; then
    _zelto_log "Loading user .zlogin (non-login shell)"
    builtin source "${ZDOTDIR:-$HOME}/.zlogin"
  fi
fi

_zelto_log "Zsh bootstrap completed"
