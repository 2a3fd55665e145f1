# fish completion for kesp. Only the second argument, the weekday, has
# anything to complete: SUN to SAT, in the case the word was begun in (w
# gives wed, W gives WED). The time and the caption are the user's own, and
# no file name is offered for any of them.

function __kesp_weekdays
    set -l before (commandline -opc)
    test (count $before) -eq 2; or return
    if string match -qr '^[[:lower:]]' -- (commandline -ct)
        printf '%s\n' sun mon tue wed thu fri sat
    else
        printf '%s\n' SUN MON TUE WED THU FRI SAT
    end
end

complete -c kesp -f -a '(__kesp_weekdays)'
