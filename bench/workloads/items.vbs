Dim list, i, total, n, parts
list = ""
For i = 1 To 2000
   list = list & "item" & i & vbTab
Next
list = Left(list, Len(list) - 1)
total = 0
n = UBound(Split(list, vbTab)) + 1
For i = 1 To n
   total = total + Len(Split(list, vbTab)(i - 1))
Next
WScript.Echo n & " " & total
