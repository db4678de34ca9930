# bash completion for bucketcull
# Completes option names, leaving out those already on the command line (each
# may be given once). Values (regions, buckets, expressions) are left to the
# user: nothing here runs the program or reaches a service.

_bucketcull() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}

  case $prev in
    -r | --region | -e | --endpoint | -b | --bucket | -p | --prefix | -x | --regex)
      COMPREPLY=()
      return
      ;;
  esac
  [[ $cur == -* ]] || { COMPREPLY=(); return; }

  local pairs="-r:--region -e:--endpoint -b:--bucket -p:--prefix -x:--regex
    :--actually-delete-objects -h:--help -V:--version"
  local offer=() pair short long word used i
  for pair in $pairs; do
    short=${pair%%:*} long=${pair#*:} used=
    for ((i = 1; i < COMP_CWORD; i++)); do
      word=${COMP_WORDS[i]%%=*}
      if [[ $word == "$long" || (-n $short && $word == "$short"*) ]]; then used=1; fi
    done
    [[ -n $used ]] && continue
    if [[ $cur == --* || -z $short ]]; then offer+=("$long"); else offer+=("$short" "$long"); fi
  done
  COMPREPLY=($(compgen -W "${offer[*]}" -- "$cur"))
}

complete -F _bucketcull bucketcull
