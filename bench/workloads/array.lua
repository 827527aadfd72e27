local a, total = {}, 0
for round = 1, 3 do
   for i = 0, 99999 do a[i] = i % 1000 end
   for i = 0, 99999 do total = total + a[i] end
end
print(total)
