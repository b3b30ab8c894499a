# zelto: bash start-up for a terminal with shell integration. bash runs this as its rc file; it
# replays the user's own start-up files, then loads the integration.

if [[ -n $ZELTO_SESSION_ID && $ZELTO_BASH_BOOTSTRAPPED == "$ZELTO_SESSION_ID" ]]; then
  return 0
fi
export ZELTO_BASH_BOOTSTRAPPED=${ZELTO_SESSION_ID:-1}

_zelto_log() {
  [[ -n $ZELTO_LOG_DIR && -n $ZELTO_SESSION_ID ]] || return 0
  local stamp
  if (( BASH_VERSINFO[0] > 4 || (BASH_VERSINFO[0] == 4 && BASH_VERSINFO[1] >= 2) )); then
    printf -v stamp '%(%Y-%m-%d %H:%M:%S)T' -1
  else
    stamp=$(date '+%Y-%m-%d %H:%M:%S')
  fi
  { printf '[%s] %s\n' "$stamp" "$1" >>"$ZELTO_LOG_DIR/shell-bootstrap-$ZELTO_SESSION_ID.log"; } 2>/dev/null
  return 0
}

# The entries of PATH that the login PATH lacks come first, then the login PATH itself.
_zelto_merge_login_path() {
  [[ -n $ZELTO_LOGIN_PATH ]] || return 0
  _zelto_log "Merging ZELTO_LOGIN_PATH baseline"
  local had_ifs=${IFS+x} old_ifs=$IFS had_noglob=
  [[ $- == *f* ]] && had_noglob=1
  set -f
  IFS=:
  local -a current=($PATH) login=($ZELTO_LOGIN_PATH) kept=()
  local entry seen found
  for entry in "${current[@]}"; do
    [[ -n $entry ]] || continue
    found=
    for seen in "${login[@]}" "${kept[@]}"; do
      if [[ $seen == "$entry" ]]; then found=1; break; fi
    done
    [[ -n $found ]] || kept+=("$entry")
  done
  if (( ${#kept[@]} )); then
    PATH="${kept[*]}:$ZELTO_LOGIN_PATH"
  else
    PATH=$ZELTO_LOGIN_PATH
  fi
  if [[ -n $had_ifs ]]; then IFS=$old_ifs; else unset IFS; fi
  [[ -n $had_noglob ]] || set +f
  return 0
}

_zelto_log "Bash bootstrap started"
_zelto_merge_login_path

if [[ $ZELTO_ALLOW_USER_RC == 1 ]]; then
  if [[ -f /etc/profile ]]; then
    _zelto_log "Loading /etc/profile"
    . /etc/profile
  fi
  if [[ -f $HOME/.bash_profile ]]; then
    _zelto_log "Loading user .bash_profile"
    . "$HOME/.bash_profile"
  elif [[ -f $HOME/.bash_login ]]; then
    _zelto_log "Loading user .bash_login"
    . "$HOME/.bash_login"
  elif [[ -f $HOME/.profile ]]; then
    _zelto_log "Loading user .profile"
    . "$HOME/.profile"
  fi
  # /etc/profile of many systems loads the system bashrc itself; any mention of it counts.
  if [[ -f /etc/bash.bashrc ]] && ! { [[ -f /etc/profile ]] && grep -q 'bash.bashrc' /etc/profile 2>/dev/null; }; then
    _zelto_log "Loading /etc/bash.bashrc"
    . /etc/bash.bashrc
  fi
  if [[ -f $HOME/.bashrc ]]; then
    _zelto_log "Loading user .bashrc"
    . "$HOME/.bashrc"
  fi
fi

# After the user's files, so that the starter stays reachable whatever they did to PATH.
if [[ -n $ZELTO_PATH_PREFIX ]]; then
  _zelto_log "Applying PATH prefix: $ZELTO_PATH_PREFIX"
  PATH="$ZELTO_PATH_PREFIX:$PATH"
fi

if [[ -n $ZELTO_CLI_PATH ]] && ! command -v zelto >/dev/null 2>&1; then
  _zelto_log "Installing zelto function for $ZELTO_CLI_PATH"
  eval "zelto() { $(printf '%q' "$ZELTO_CLI_PATH") \"\$@\"; }"
fi

if [[ -n $ZELTO_INTEGRATION_ROOT ]]; then
  if [[ -f $ZELTO_INTEGRATION_ROOT/bash/integration.bash ]]; then
    _zelto_log "Loading integration script"
    # the user's DEBUG trap, which bash hides inside the sourced file
    _ZELTO_USER_DEBUG_TRAP=$(trap -p DEBUG)
    . "$ZELTO_INTEGRATION_ROOT/bash/integration.bash"
  else
    _zelto_log "WARNING: Integration script not found: $ZELTO_INTEGRATION_ROOT/bash/integration.bash"
  fi
fi

_zelto_log "Bash bootstrap completed"
