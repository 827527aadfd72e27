Dim i
For i = 1 To 100000
   WScript.Echo "line " & i
Next
