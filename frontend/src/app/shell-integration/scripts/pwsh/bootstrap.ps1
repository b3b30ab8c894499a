# zelto: PowerShell start-up for a terminal with shell integration. PowerShell runs this as its
# start-up command; it replays the user's profiles, then reports the shell's capabilities once and
# every prompt to the window as OSC 733 messages and marks each prompt with a hidden line.

if ($env:ZELTO_SESSION_ID -and $env:ZELTO_PWSH_BOOTSTRAPPED -eq $env:ZELTO_SESSION_ID) { return }
$env:ZELTO_PWSH_BOOTSTRAPPED = if ($env:ZELTO_SESSION_ID) { $env:ZELTO_SESSION_ID } else { '1' }

function global:Write-ZeltoLog([string]$Message) {
  if (-not $env:ZELTO_LOG_DIR -or -not $env:ZELTO_SESSION_ID) { return }
  try {
    $stamp = Get-Date -Format 'yyyy-MM-dd HH:mm:ss'
    $file = Join-Path $env:ZELTO_LOG_DIR ('shell-bootstrap-' + $env:ZELTO_SESSION_ID + '.log')
    Add-Content -LiteralPath $file -Value ('[' + $stamp + '] ' + $Message) -ErrorAction Stop
  } catch {
  }
}

Write-ZeltoLog 'PowerShell bootstrap started'

# No login-PATH merge: PATH arrives read afresh from the registry.
if ($env:ZELTO_ALLOW_USER_RC -eq '1') {
  foreach ($zeltoProfile in @(
      @('AllUsersAllHosts', $PROFILE.AllUsersAllHosts),
      @('AllUsersCurrentHost', $PROFILE.AllUsersCurrentHost),
      @('CurrentUserAllHosts', $PROFILE.CurrentUserAllHosts),
      @('CurrentUserCurrentHost', $PROFILE.CurrentUserCurrentHost))) {
    if ($zeltoProfile[1] -and (Test-Path -LiteralPath $zeltoProfile[1] -PathType Leaf)) {
      Write-ZeltoLog ('Loading ' + $zeltoProfile[0] + ': ' + $zeltoProfile[1])
      . $zeltoProfile[1]
    }
  }
  Remove-Variable zeltoProfile -ErrorAction SilentlyContinue
}

# After the user's profiles, so that the starter stays reachable whatever they did to PATH.
if ($env:ZELTO_PATH_PREFIX) {
  Write-ZeltoLog ('Applying PATH prefix: ' + $env:ZELTO_PATH_PREFIX)
  $env:PATH = $env:ZELTO_PATH_PREFIX + [System.IO.Path]::PathSeparator + $env:PATH
}

if ($env:ZELTO_CLI_PATH -and -not (Get-Command zelto -ErrorAction SilentlyContinue)) {
  Write-ZeltoLog ('Installing zelto function for ' + $env:ZELTO_CLI_PATH)
  $global:ZELTO_CLI = $env:ZELTO_CLI_PATH
  function global:zelto { & $global:ZELTO_CLI @args }
}

if ($env:ZELTO_INTEGRATION_ROOT) {
  $zeltoLineEditor = Join-Path (Join-Path $env:ZELTO_INTEGRATION_ROOT 'pwsh') 'line-editor.ps1'
  if (Test-Path -LiteralPath $zeltoLineEditor -PathType Leaf) { . $zeltoLineEditor }
  Remove-Variable zeltoLineEditor -ErrorAction SilentlyContinue
}

# One escaping for every field value, as the bash integration does it: backslashes doubled, a
# backslash before ";", "|" and "=", LF written as backslash-n, CR, ESC, BEL and every other
# control character dropped (any of them would end the message early).
function global:Sanitize-ZeltoCommand([string]$Text) {
  if ($null -eq $Text) { return '' }
  $s = $Text.Replace('\', '\\').Replace(';', '\;').Replace('|', '\|').Replace('=', '\=')
  $s = $s.Replace("`n", '\n')
  return [regex]::Replace($s, '[\x00-\x1f\x7f]', '')
}

function global:Format-ZeltoFields([string[]]$Pairs) {
  $fields = ''
  for ($i = 0; $i + 1 -lt $Pairs.Count; $i += 2) {
    $fields += $Pairs[$i] + '=' + (Sanitize-ZeltoCommand $Pairs[$i + 1]) + ';'
  }
  return $fields
}

$global:ZELTO_ESC = [string][char]27
$global:ZELTO_BEL = [string][char]7
$global:ZELTO_IS_WINDOWS = $env:OS -eq 'Windows_NT'

$zeltoActions = ''
if ($global:ZELTO_PWSH_LINE_EDITOR_READY -eq $true) {
  $zeltoActions = 'clearLine,clearLineToEnd,clearLineToStart,deletePreviousWord,deleteNextWord,deleteSelection,goToNextWord,goToPreviousWord'
  # submitting a replaced line needs the console-input injection only Windows has
  if ($global:ZELTO_IS_WINDOWS) { $zeltoActions += ',replaceCurrentInput' }
}
$zeltoOs = if ($global:ZELTO_IS_WINDOWS) { 'windows' } elseif ($IsMacOS) { 'macos' } else { 'linux' }
[Console]::Write($global:ZELTO_ESC + ']733;ZELTO:CAPS;' + (Format-ZeltoFields @(
  'token', $env:ZELTO_SESSION_TOKEN, 'shell', 'pwsh', 'os', $zeltoOs, 'distro', '',
  'shellVersion', [string]$PSVersionTable.PSVersion, 'nativeActions', $zeltoActions, 'bracketedPaste', 'false'
)) + $global:ZELTO_BEL)
Remove-Variable zeltoActions, zeltoOs -ErrorAction SilentlyContinue

$global:ZELTO_COUNT = 0
$global:ZELTO_LAST_CMD = ''
$global:ZELTO_CMD_SEEN = $false
$global:ZELTO_LAST_HISTORY_ID = -1
# errors of the profiles do not count against the first command
$global:ZELTO_LAST_ERROR = if ($global:Error.Count -gt 0) { $global:Error[0] } else { $null }

if ((Get-Module -Name PSReadLine) -or (Import-Module PSReadLine -ErrorAction SilentlyContinue -PassThru)) {
  Set-PSReadLineKeyHandler -Key Enter -ScriptBlock {
    $line = $null
    $cursor = $null
    [Microsoft.PowerShell.PSConsoleReadLine]::GetBufferState([ref]$line, [ref]$cursor)
    if (-not [string]::IsNullOrWhiteSpace($line)) {
      $global:ZELTO_LAST_CMD = $line
      $global:ZELTO_CMD_SEEN = $true
    }
    [Microsoft.PowerShell.PSConsoleReadLine]::AcceptLine()
  }
}

function global:prompt {
  # $? describes the user's command only until the first statement of this function has run
  $zeltoSucceeded = $?
  $zeltoExitCode = $global:LASTEXITCODE
  $newError = $null
  if ($global:Error.Count -gt 0 -and -not [object]::ReferenceEquals($global:Error[0], $global:ZELTO_LAST_ERROR)) {
    $newError = $global:Error[0]
  }

  $status = 0
  if (-not $zeltoSucceeded) {
    $native = $null -eq $newError -or $newError.Exception.GetType().Name -eq 'NativeCommandExitException'
    if ($zeltoExitCode -and $zeltoExitCode -ne 0 -and $native) { $status = $zeltoExitCode } else { $status = 1 }
  }
  # a native program ended by Ctrl+C
  if ($status -eq -1073741510 -or $status -eq 3221225786) { $status = 0 }
  $exists = 'true'
  if (-not $zeltoSucceeded -and $null -ne $newError -and $newError.FullyQualifiedErrorId -eq 'CommandNotFoundException') {
    $exists = 'false'
  }

  $global:ZELTO_COUNT++
  $newest = Get-History -Count 1
  if (-not $global:ZELTO_CMD_SEEN -and $newest -and $newest.Id -ne $global:ZELTO_LAST_HISTORY_ID) {
    # without PSReadLine's Enter handler the command comes from the history
    if (-not [string]::IsNullOrWhiteSpace($newest.CommandLine)) {
      $global:ZELTO_LAST_CMD = $newest.CommandLine
      $global:ZELTO_CMD_SEEN = $true
    }
  }
  # remembered after a seen command too, so that an empty line does not report it again
  if ($newest) { $global:ZELTO_LAST_HISTORY_ID = $newest.Id }
  $command = if ($global:ZELTO_CMD_SEEN) { $global:ZELTO_LAST_CMD } else { '' }

  [Console]::Write($global:ZELTO_ESC + ']733;ZELTO:PROMPT;' + (Format-ZeltoFields @(
    'token', $env:ZELTO_SESSION_TOKEN, 'returnCode', [string]$status, 'user', $env:USERNAME,
    'machine', $env:COMPUTERNAME, 'directory', $executionContext.SessionState.Path.CurrentLocation.Path,
    'id', [string]$global:ZELTO_COUNT, 'command', $command, 'commandExists', $exists
  )) + $global:ZELTO_BEL)

  $global:ZELTO_LAST_CMD = ''
  $global:ZELTO_CMD_SEEN = $false
  $global:ZELTO_LAST_ERROR = if ($global:Error.Count -gt 0) { $global:Error[0] } else { $null }
  "`n" + $global:ZELTO_ESC + '[8m^^#' + $global:ZELTO_COUNT + $global:ZELTO_ESC + "[0m`n"
}

Write-ZeltoLog 'PowerShell bootstrap completed'
