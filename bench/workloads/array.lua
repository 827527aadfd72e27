local a, total = {}, 0
for i = 0, 99999 do a[i] = i * 2 end
for i = 0, 99999 do total = total + a[i] end
print(total)
