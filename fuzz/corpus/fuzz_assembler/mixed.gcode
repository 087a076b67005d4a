G1 X10.5 Y-3
G28 ; home

   
 ;x
M104 S200
T1
D3 E1e5 F0x1p3 Xinf Ynan
;
;a;b	
