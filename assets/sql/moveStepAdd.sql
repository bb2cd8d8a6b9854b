INSERT INTO {{TableName}} (
    {{FieldParent}}, {{FieldChild}}, {{FieldDepth}}, {{FieldCreateAt}}
)
SELECT supertree.{{FieldParent}}, subtree.{{FieldChild}},
    supertree.{{FieldDepth}}+subtree.{{FieldDepth}}+1, '{{CreateAt}}'
FROM {{TableName}} AS supertree
CROSS JOIN {{TableName}} AS subtree
WHERE subtree.{{FieldParent}} = '{{MoveId}}' AND
    supertree.{{FieldChild}} = '{{NewParent}}';