#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# zephlogo, zephlogo-cli and zephlogo-maker of the package: each a link to this script, which
# runs the program of that name with the user's own program directory. The programs live in
# this script's folder, the shipped catalogue and help in ../../share/zephlogo; the program
# directory, ${XDG_DATA_HOME:-~/.local/share}/zephlogo, holds links to the shipped files, a
# doc.ini of the user's own (zephlogo-maker add appends to it) and everything the programs
# write: cntl.ini, the backups, added entries. A shipped file that the user replaced or
# removed stays as the user left it; entries of a newer package are linked in at its first
# start, under the first free number where an entry of the user's holds theirs.
name=${0##*/}
case $name in
zephlogo | zephlogo-cli | zephlogo-maker) ;;
*)
    echo "zephlogo: start this as zephlogo, zephlogo-cli or zephlogo-maker, not $name" >&2
    exit 2
    ;;
esac
here=$(readlink -f "$0") && here=${here%/*}
shipped=${here%/lib/zephlogo}/share/zephlogo
if [ ! -x "$here/$name" ] || [ ! -f "$shipped/doc.ini" ]; then
    echo "$name: the program or its catalogue is missing from $here and $shipped; install the zephlogo package again" >&2
    exit 1
fi
if [ -z "${XDG_DATA_HOME:-}" ] && [ -z "${HOME:-}" ]; then
    echo "$name: HOME is not set, so there is no program directory of yours" >&2
    exit 1
fi
dir=${XDG_DATA_HOME:-$HOME/.local/share}/zephlogo

# The names shipped now, against those the folder was last given: the same at every start but
# the first and the first after an upgrade, and then nothing else is done.
names=
for f in "$shipped"/*; do
    names="$names ${f##*/}"
done
given=
[ -r "$dir/.zephlogo-linked" ] && IFS= read -r given <"$dir/.zephlogo-linked"
if [ "$given" != "$names" ] || [ ! -f "$dir/doc.ini" ]; then
    mkdir -p "$dir" || {
        echo "$name: cannot make the program directory $dir; check its permissions" >&2
        exit 1
    }
    # A link to a file that a newer package no longer ships goes.
    for f in "$dir"/*; do
        if [ -L "$f" ] && [ ! -e "$f" ]; then
            case $(readlink "$f") in "$shipped"/*) rm -f "$f" ;; esac
        fi
    done
    added=
    renamed=
    for n in $names; do
        [ "$n" = doc.ini ] && continue
        case " $given " in *" $n "*) continue ;; esac # given before: the user's now
        # A new entry whose number the user's own entry holds comes under the first number
        # that neither the folder nor the package uses, its logos with it.
        case $n in cntl?[0-9][0-9].dat)
            if { [ -e "$dir/$n" ] || [ -L "$dir/$n" ]; } && ! case $(readlink "$dir/$n") in "$shipped"/*) true ;; *) false ;; esac; then
                series=${n#cntl} && series=${series%??.dat}
                free=
                for number in $(seq -w 1 99); do
                    taken=
                    for e in cntl$series$number.dat data$series$number.dat datw$series$number.dat dats$series$number.dat; do
                        if [ -e "$dir/$e" ] || [ -L "$dir/$e" ] || [ -e "$shipped/$e" ]; then taken=1; fi
                    done
                    if [ -z "$taken" ]; then
                        free=$number
                        break
                    fi
                done
                [ -n "$free" ] || continue
                for kind in "" a w s; do
                    from=cntl$series${n#cntl?} to=cntl$series$free.dat
                    [ -n "$kind" ] && from=dat$kind$series${n#cntl?} to=dat$kind$series$free.dat
                    [ -e "$shipped/$from" ] || continue
                    ln -s "$shipped/$from" "$dir/$to" || {
                        echo "$name: cannot link $from into the program directory $dir; check its permissions and free space" >&2
                        exit 1
                    }
                done
                renamed="$renamed $n=cntl$series$free.dat"
                continue
            fi
            ;;
        esac
        [ -e "$dir/$n" ] || [ -L "$dir/$n" ] && continue
        # A logo of an entry number that the user's own entry holds is not shipped's to add.
        case $n in dat*)
            entry=$dir/cntl${n#dat?}
            if [ -e "$entry" ] || [ -L "$entry" ]; then
                case $(readlink "$entry") in "$shipped"/*) ;; *) continue ;; esac
            fi
            ;;
        esac
        if ! ln -s "$shipped/$n" "$dir/$n" && [ ! -L "$dir/$n" ]; then
            echo "$name: cannot link $n into the program directory $dir; check its permissions and free space" >&2
            exit 1
        fi
        case $n in cntl*) added="$added $n" ;; esac
    done
    # doc.ini: the shipped one at the first start, later the titles of new entries appended;
    # written beside it and renamed over it.
    work=$dir/.doc.ini.$$
    if [ ! -f "$dir/doc.ini" ]; then
        cp "$shipped/doc.ini" "$work" && mv -f "$work" "$dir/doc.ini"
    elif [ -n "$added$renamed" ]; then
        {
            cat "$dir/doc.ini" &&
                if [ -n "$(tail -c 1 "$dir/doc.ini")" ]; then printf '\r\n'; fi &&
                for n in $added; do
                    LC_ALL=C grep -aF "\"$n\"" "$shipped/doc.ini" || true
                done &&
                for pair in $renamed; do
                    LC_ALL=C grep -aF "\"${pair%%=*}\"" "$shipped/doc.ini" | LC_ALL=C sed "s/\"${pair%%=*}\"/\"${pair#*=}\"/" || true
                done
        } >"$work" && mv -f "$work" "$dir/doc.ini"
    fi || {
        rm -f "$work"
        echo "$name: cannot write $dir/doc.ini; check its permissions and free space" >&2
        exit 1
    }
    printf '%s\n' "$names" >"$dir/.zephlogo-linked.$$" && mv -f "$dir/.zephlogo-linked.$$" "$dir/.zephlogo-linked"
fi

# The programs follow the links of the folder into the shipped catalogue, and no others out.
ZEPHLOGO_PROGRAM_DIR=$dir ZEPHLOGO_SHIPPED_DIR=$shipped
export ZEPHLOGO_PROGRAM_DIR ZEPHLOGO_SHIPPED_DIR
if [ "$name" = zephlogo ]; then
    cd "$dir" || exit 1
fi
exec "$here/$name" "$@"
