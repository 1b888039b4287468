# powershell completion for @PROG@
#
# To use it in this session: @PROG@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -CommandName '@PROG@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the cursor without the program name; the last one is
    # the word being completed, empty after a space.
    $words = @()
    foreach ($element in $CommandAst.CommandElements) {
        if ($element.Extent.StartOffset -ge $CursorPosition) { break }
        $words += $element.Extent.Text
    }
    $words = @($words | Select-Object -Skip 1)
    if ($WordToComplete -eq '') {
        $words += ''
    } elseif ($words.Count -gt 0) {
        $words[$words.Count - 1] = $WordToComplete
    }
    # Before PowerShell 7.3 an empty argument is dropped unless written as "".
    $version = $PSVersionTable.PSVersion
    $legacy = $version.Major -lt 7 -or ($version.Major -eq 7 -and $version.Minor -lt 3) -or
        $PSNativeCommandArgumentPassing -eq 'Legacy'
    if ($legacy) {
        $words = @($words | ForEach-Object { if ($_ -eq '') { '""' } else { $_ } })
    }

    # zel writes UTF-8, and PowerShell decodes what a program prints with
    # [Console]::OutputEncoding (the OEM code page: 936 on a Chinese system):
    # UTF-8 for this call, the user's setting again after it. (Without a
    # console, as in the ISE, the setting cannot change and is left alone.)
    $encoding = [Console]::OutputEncoding
    try {
        try { [Console]::OutputEncoding = [Text.UTF8Encoding]::new($false) } catch { }
        $answer = @(& '@PROG@' '@REQUEST@' @words 2>$null)
    } finally {
        try { [Console]::OutputEncoding = $encoding } catch { }
    }
    if ($answer.Count -eq 0) { return }
    $last = [string]$answer[$answer.Count - 1]
    if (-not $last.StartsWith(':')) { return }
    $directive = [int]$last.Substring(1)
    $candidates = @($answer | Select-Object -First ($answer.Count - 1))
    if ($directive -band 1) { return '' }

    if ($candidates.Count -eq 0) {
        # Left without an answer, PowerShell completes file names; an empty
        # answer keeps it from doing so.
        if ($directive -band 4) { return '' }
        return
    }
    foreach ($line in $candidates) {
        $parts = ([string]$line) -split "`t", 2
        $value = $parts[0]
        $description = if ($parts.Count -gt 1) { $parts[1] } else { $value }
        [System.Management.Automation.CompletionResult]::new($value, $value, 'ParameterValue', $description)
    }
}
