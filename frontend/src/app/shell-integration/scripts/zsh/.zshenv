# zelto: zsh reads this first, from the integration folder that ZDOTDIR points at. The user's own
# .zshenv is replayed with ZDOTDIR set to the user's folder, which it may change.
[[ -n $ZELTO_USER_ZDOTDIR ]] || ZELTO_USER_ZDOTDIR=$HOME
if [[ $ZELTO_ALLOW_USER_RC == 1 && -f $ZELTO_USER_ZDOTDIR/.zshenv ]]; then
  ZELTO_WRAPPER_ZDOTDIR=$ZDOTDIR
  ZDOTDIR=$ZELTO_USER_ZDOTDIR
  builtin source "$ZELTO_USER_ZDOTDIR/.zshenv"
  ZELTO_USER_ZDOTDIR=$ZDOTDIR
  ZDOTDIR=$ZELTO_WRAPPER_ZDOTDIR
  unset ZELTO_WRAPPER_ZDOTDIR
fi
