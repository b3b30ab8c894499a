# zelto: the user's .zprofile of a login shell, replayed from the user's folder.
if [[ $ZELTO_ALLOW_USER_RC == 1 && -f ${ZELTO_USER_ZDOTDIR:-$HOME}/.zprofile ]]; then
  ZELTO_WRAPPER_ZDOTDIR=$ZDOTDIR
  ZDOTDIR=${ZELTO_USER_ZDOTDIR:-$HOME}
  builtin source "$ZDOTDIR/.zprofile"
  ZELTO_USER_ZDOTDIR=$ZDOTDIR
  ZDOTDIR=$ZELTO_WRAPPER_ZDOTDIR
  unset ZELTO_WRAPPER_ZDOTDIR
fi
