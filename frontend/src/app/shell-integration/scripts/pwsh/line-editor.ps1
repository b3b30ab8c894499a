# zelto: the native line-editor channel of PowerShell. A second runspace listens on the named pipe
# the host created for this session and carries each request out in PSReadLine.

if ($global:ZELTO_PWSH_LINE_EDITOR_INITIALIZED -eq $true) { return }
$global:ZELTO_PWSH_LINE_EDITOR_INITIALIZED = $true

# The operations, defined in this session and again in the listener's runspace (PSReadLine's
# editor is one per process, so the listener edits the line the user sees).
$global:ZELTO_LINE_EDITOR_FUNCTIONS = @'
function Send-ZeltoAcceptLineKeystroke {
  # Accepting the line from the listener's runspace would leave it unexecuted until another real
  # key arrives; a real Enter written into the console input runs it.
  if ($env:OS -ne 'Windows_NT') { return }
  if (-not ('Zelto.NativeInput' -as [type])) {
    Add-Type -TypeDefinition @"
using System;
using System.Runtime.InteropServices;
namespace Zelto {
  public static class NativeInput {
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
    struct KEY_EVENT_RECORD {
      public int bKeyDown;
      public ushort wRepeatCount;
      public ushort wVirtualKeyCode;
      public ushort wVirtualScanCode;
      public char UnicodeChar;
      public uint dwControlKeyState;
    }
    [StructLayout(LayoutKind.Explicit, CharSet = CharSet.Unicode)]
    struct INPUT_RECORD {
      [FieldOffset(0)] public ushort EventType;
      [FieldOffset(4)] public KEY_EVENT_RECORD KeyEvent;
    }
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern IntPtr GetStdHandle(int nStdHandle);
    [DllImport("kernel32.dll", SetLastError = true, CharSet = CharSet.Unicode)]
    static extern bool WriteConsoleInput(IntPtr handle, INPUT_RECORD[] records, uint length, out uint written);
    public static bool SendEnterKey() {
      IntPtr input = GetStdHandle(-10);
      INPUT_RECORD[] records = new INPUT_RECORD[2];
      for (int i = 0; i < 2; i++) {
        records[i].EventType = 1;
        records[i].KeyEvent.bKeyDown = i == 0 ? 1 : 0;
        records[i].KeyEvent.wRepeatCount = 1;
        records[i].KeyEvent.wVirtualKeyCode = 0x0D;
        records[i].KeyEvent.wVirtualScanCode = 0x1C;
        records[i].KeyEvent.UnicodeChar = '\r';
      }
      uint written;
      return WriteConsoleInput(input, records, 2, out written) && written == 2;
    }
  }
}
"@
  }
  [void][Zelto.NativeInput]::SendEnterKey()
}

function Invoke-ZeltoReplaceCurrentInput($Payload) {
  $text = [string]$Payload.text
  $line = $null
  $cursor = $null
  [Microsoft.PowerShell.PSConsoleReadLine]::GetBufferState([ref]$line, [ref]$cursor)
  [Microsoft.PowerShell.PSConsoleReadLine]::Replace(0, $line.Length, $text)
  $target = 0
  if ($null -ne $Payload.cursorIndex) { $target = [int]$Payload.cursorIndex }
  $target = [Math]::Max(0, [Math]::Min($target, $text.Length))
  for ($i = 0; $i -lt $text.Length - $target; $i++) {
    [Microsoft.PowerShell.PSConsoleReadLine]::BackwardChar($null, $null)
  }
  if ($Payload.autoExecute -eq $true) { Send-ZeltoAcceptLineKeystroke }
}

function Invoke-ZeltoLineEditorAction([string]$Action, $Payload) {
  $editor = [Microsoft.PowerShell.PSConsoleReadLine]
  switch ($Action) {
    'clearLine' { $editor::DeleteLine($null, $null) }
    'clearLineToEnd' { $editor::KillLine($null, $null) }
    'clearLineToStart' { $editor::BackwardDeleteLine($null, $null) }
    'deletePreviousWord' { $editor::BackwardKillWord($null, $null) }
    'deleteNextWord' { $editor::KillWord($null, $null) }
    'goToNextWord' { $editor::ForwardWord($null, $null) }
    'goToPreviousWord' { $editor::BackwardWord($null, $null) }
    'deleteSelection' {
      $length = [int]$Payload.length
      if ($length -gt 0) { $editor::Replace([int]$Payload.start, $length, '') }
    }
    'replaceCurrentInput' { Invoke-ZeltoReplaceCurrentInput $Payload }
  }
}
'@

. ([scriptblock]::Create($global:ZELTO_LINE_EDITOR_FUNCTIONS))
Set-Item -Path function:global:Send-ZeltoAcceptLineKeystroke -Value ${function:Send-ZeltoAcceptLineKeystroke}
Set-Item -Path function:global:Invoke-ZeltoReplaceCurrentInput -Value ${function:Invoke-ZeltoReplaceCurrentInput}
Set-Item -Path function:global:Invoke-ZeltoLineEditorAction -Value ${function:Invoke-ZeltoLineEditorAction}

# Every wait is bounded and polled: when the shell exits the engine joins this runspace, and it
# cannot stop it while it is parked in a native call (the shell would stay alive after `exit`).
$global:ZELTO_LINE_EDITOR_LOOP = {
  param([string]$PipeName, [string]$Functions)
  . ([scriptblock]::Create($Functions))
  while ($true) {
    $pipe = $null
    $reader = $null
    try {
      $pipe = New-Object System.IO.Pipes.NamedPipeServerStream($PipeName, [System.IO.Pipes.PipeDirection]::In, 1,
        [System.IO.Pipes.PipeTransmissionMode]::Byte, [System.IO.Pipes.PipeOptions]::Asynchronous)
      $connected = $pipe.WaitForConnectionAsync()
      while (-not $connected.Wait(200)) { }
      $reader = New-Object System.IO.StreamReader($pipe)
      while ($true) {
        $reading = $reader.ReadLineAsync()
        while (-not $reading.Wait(200)) { }
        $line = $reading.Result
        if ($null -eq $line) { break }
        if ([string]::IsNullOrWhiteSpace($line)) { continue }
        try {
          $action = $line.Trim()
          $payload = $null
          try {
            $message = ConvertFrom-Json -InputObject $line -ErrorAction Stop
            if ($null -ne $message.action) {
              $action = [string]$message.action
              $payload = $message.payload
            }
          } catch {
            # not JSON: the line is the action's name
          }
          Invoke-ZeltoLineEditorAction $action $payload
        } catch {
        }
      }
    } catch {
      # a pipe that cannot be made or a client that went away: wait for the next one
      Start-Sleep -Milliseconds 200
    } finally {
      if ($null -ne $reader) { $reader.Dispose() } elseif ($null -ne $pipe) { $pipe.Dispose() }
    }
  }
}

function global:Start-ZeltoLineEditorPipeListener {
  if (-not $env:ZELTO_LINE_EDITOR_PIPE_NAME) { return }
  if (-not ((Get-Module -Name PSReadLine) -or (Get-Module -ListAvailable -Name PSReadLine))) { return }
  Import-Module PSReadLine -ErrorAction SilentlyContinue
  $runspace = [runspacefactory]::CreateRunspace()
  $runspace.Open()
  $shell = [powershell]::Create()
  $shell.Runspace = $runspace
  [void]$shell.AddScript($global:ZELTO_LINE_EDITOR_LOOP).AddArgument($env:ZELTO_LINE_EDITOR_PIPE_NAME).AddArgument($global:ZELTO_LINE_EDITOR_FUNCTIONS)
  $global:ZELTO_PWSH_LINE_EDITOR_LISTENER = @{ PowerShell = $shell; Runspace = $runspace; Handle = $shell.BeginInvoke() }
  $global:ZELTO_PWSH_LINE_EDITOR_READY = $true
}

Start-ZeltoLineEditorPipeListener
