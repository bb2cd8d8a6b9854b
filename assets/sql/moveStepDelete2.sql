delete from {{TableName}} WHERE id in (
select a.id as id FROM {{TableName}} AS a
JOIN {{TableName}} AS d ON a.{{FieldChild}} = d.{{FieldChild}}
LEFT JOIN {{TableName}} AS x ON
 x.{{FieldParent}} = d.{{FieldParent}} AND
 x.{{FieldChild}} = a.{{FieldParent}}
WHERE d.{{FieldParent}} = '{{MoveId}}' AND x.{{FieldParent}} IS NULL
);