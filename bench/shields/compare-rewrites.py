#!/usr/bin/env python3
"""Compares the rewrite lists of the peer engine and ours.

usage: compare-rewrites.py PEER.tsv OURS.tsv
  PEER.tsv: node rewrites.cjs navigations.txt      (peer, optimisations off)
  OURS.tsv: shields_bench --rewrites navigations.txt

Both list "address<TAB>rewritten address". A difference is explained when
the peer's text is ours re-serialized the way the peer does it: the peer
rebuilds every remaining query pair with its URLSearchParams, which does not
percent-decode while parsing (so "%" becomes "%25"), encodes every byte
outside letters, digits and "*-._" (so "+" becomes "%2B", ";" "%3B"), and
writes a bare name as "name=". Our engine keeps the pairs that stay byte for
byte. Every other difference is printed as unexplained.
"""
import sys
def enc(s):
    out=''
    for b in s.encode():
        c=chr(b)
        if c.isascii() and (c.isalnum() or c in '*-._'): out+=c
        elif c==' ': out+='+'
        else: out+='%%%02X'%b
    return out
def peerize(u):
    if '?' not in u: return u
    pre,q=u.split('?',1)
    parts=[]
    for seg in q.split('&'):
        if not seg: continue
        n,_,v=seg.partition('=')
        parts.append(enc(n)+'='+enc(v))
    return pre+('?'+'&'.join(parts) if parts else '')
peer=dict(l.rstrip('\n').split('\t',1) for l in open(sys.argv[1]))
ours=dict(l.rstrip('\n').split('\t',1) for l in open(sys.argv[2]))
unexplained=0
for k in set(peer)|set(ours):
    if peer.get(k)==ours.get(k): continue
    if k in peer and k in ours and peerize(ours[k])==peer[k]: continue
    unexplained+=1; print('UNEXPLAINED', k, peer.get(k), ours.get(k), sep='\n  ')
print('differences', sum(1 for k in set(peer)|set(ours) if peer.get(k)!=ours.get(k)), 'unexplained', unexplained)
